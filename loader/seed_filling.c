/* The program's side of the seed's table: the functions the namespace is to
   use, which are the program's (its C library's, or an interposer's such as
   a memory checker's, exactly as the program itself binds them).

   They are looked up when a namespace is made, not bound by relocations of
   this object: every process that links the loader would otherwise pay a
   symbol look-up for each of them at start-up (and its copy in the
   namespace once more), though only isolation uses them. A look-up from
   here in the default scope searches what this object's own relocations
   would: the global scope, then this object's needs. Most of them are
   answered by one walk of the objects' hash tables instead, where it can
   tell that the look-up would give the same. */
#define _GNU_SOURCE
#include "seed_filling.h"

#include "program_definitions.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>

/* The names, in the order of the slots, one after another, each ended by a
   NUL: one string, which needs no relocation either. The first is the one
   whose object the walk of program_definitions.c starts from. */
#define VT_PROGRAM_FUNCTION_NAME(name) #name "\0"
static const char programFunctionNames[] = VEK_TALVO_SEED_FORWARDS(VT_PROGRAM_FUNCTION_NAME)
    /* Then those of the table beyond the forwards, in the order of `others`. */
    "pthread_create\0thrd_create\0dlopen\0dlmopen\0dl_iterate_phdr\0"
#define VT_PROGRAM_STREAM_NAME(type, name, parameters) #name "\0"
    VEK_TALVO_SEED_STREAM_CALLS(VT_PROGRAM_STREAM_NAME);
#undef VT_PROGRAM_STREAM_NAME
#undef VT_PROGRAM_FUNCTION_NAME

#define VT_COUNT_ONE(type, name, parameters) +1
enum {
  kOthers = 5,
  kStreams = 0 VEK_TALVO_SEED_STREAM_CALLS(VT_COUNT_ONE),
  kNames = vek_talvo_seed_forward_count + kOthers + kStreams
};
#undef VT_COUNT_ONE

/* Each found into a slot of any function type. */
#define VT_TAKE(slot, found) memcpy(&(slot), &(found), sizeof(slot))

int vek_talvo_fill_seed(struct vek_talvo_seed_table *table) {
  void *found[kNames];
  found[0] = dlsym(RTLD_DEFAULT, programFunctionNames);
  if (found[0] == NULL) {
    return 0;
  }
  vek_talvo_program_definitions(programFunctionNames, kNames, found, &_r_debug);
  const char *name = programFunctionNames;
  for (int i = 0; i < kNames; ++i, name += strlen(name) + 1) {
    if (found[i] == NULL && (found[i] = dlsym(RTLD_DEFAULT, name)) == NULL) {
      return 0;
    }
  }
  for (int i = 0; i < vek_talvo_seed_forward_count; ++i) {
    VT_TAKE(table->forward[i], found[i]);
  }
  /* Those that are forwards too are found once. */
  VT_TAKE(table->allocate, found[vek_talvo_seed_slot_malloc]);
  VT_TAKE(table->release, found[vek_talvo_seed_slot_free]);
  VT_TAKE(table->register_atfork, found[vek_talvo_seed_slot___register_atfork]);
  void *const *others = found + vek_talvo_seed_forward_count;
  VT_TAKE(table->create, others[0]);
  VT_TAKE(table->create_c11, others[1]);
  /* Until the namespace has a C library of its own, its opens are the
     program's: glibc still finds the namespace by the caller. The program's
     dl_iterate_phdr lists the caller's namespace. */
  VT_TAKE(table->namespace_dlopen, others[2]);
  VT_TAKE(table->namespace_dlmopen, others[3]);
  VT_TAKE(table->iterate_objects, others[4]);
  /* Until the loader knows the namespace's C library, every stream is the
     program's. */
  void *const *streams = others + kOthers;
  int at = 0;
#define VT_PROGRAM_STREAM_CALL(type, name, parameters) VT_TAKE(table->streams.program.name, streams[at++]);
  VEK_TALVO_SEED_STREAM_CALLS(VT_PROGRAM_STREAM_CALL)
#undef VT_PROGRAM_STREAM_CALL
  table->namespace_uselocale = NULL;
  table->plan_open = NULL;
  table->share_opened = NULL;
  table->streams.program_start = 0;
  table->streams.program_end = 0;
  const struct vek_talvo_seed_closers none = {0};
  table->streams.own = none;
  return 1;
}
