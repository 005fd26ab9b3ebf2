/* The program's side of the seed's table: the functions the namespace is to
   use, which are the program's (its C library's, or an interposer's such as
   a memory checker's, exactly as the program itself binds them).

   They are looked up when a namespace is made, not bound by relocations of
   this object: every process that links the loader would otherwise pay a
   symbol look-up for each of them at start-up (and its copy in the
   namespace once more), though only isolation uses them. A look-up from
   here in the default scope searches what this object's own relocations
   would: the global scope, then this object's needs. */
#define _GNU_SOURCE
#include "seed_filling.h"

#include <dlfcn.h>
#include <string.h>

/* The names, in the order of the slots, one after another, each ended by a
   NUL: one string, which needs no relocation either. */
#define VT_PROGRAM_FUNCTION_NAME(name) #name "\0"
static const char programFunctionNames[] = VEK_TALVO_SEED_FORWARDS(VT_PROGRAM_FUNCTION_NAME);
#undef VT_PROGRAM_FUNCTION_NAME

/* The program's function of that name into a slot of any function type;
   0 when there is none. */
static int lookUp(const char *name, void *slot, size_t size) {
  void *found = dlsym(RTLD_DEFAULT, name);
  memcpy(slot, &found, size);
  return found != NULL;
}
#define VT_LOOK_UP(name, slot) lookUp(name, &(slot), sizeof(slot))

int vek_talvo_fill_seed(struct vek_talvo_seed_table *table) {
  const char *name = programFunctionNames;
  for (int i = 0; i < vek_talvo_seed_forward_count; ++i, name += strlen(name) + 1) {
    if (!VT_LOOK_UP(name, table->forward[i])) {
      return 0;
    }
  }
  /* Those that are forwards too are found once. */
  memcpy(&table->allocate, &table->forward[vek_talvo_seed_slot_malloc], sizeof table->allocate);
  memcpy(&table->release, &table->forward[vek_talvo_seed_slot_free], sizeof table->release);
  memcpy(&table->register_atfork, &table->forward[vek_talvo_seed_slot___register_atfork],
         sizeof table->register_atfork);
  int found = VT_LOOK_UP("pthread_create", table->create) &&
              VT_LOOK_UP("thrd_create", table->create_c11) &&
              /* Until the namespace has a C library of its own, its opens are
                 the program's: glibc still finds the namespace by the caller.
                 The program's dl_iterate_phdr lists the caller's namespace. */
              VT_LOOK_UP("dlopen", table->namespace_dlopen) &&
              VT_LOOK_UP("dlmopen", table->namespace_dlmopen) &&
              VT_LOOK_UP("dl_iterate_phdr", table->iterate_objects);
  /* Until the loader knows the namespace's C library, every stream is the
     program's. */
#define VT_PROGRAM_STREAM_CALL(type, name, parameters)                                             \
  found = found && VT_LOOK_UP(#name, table->streams.program.name);
  VEK_TALVO_SEED_STREAM_CALLS(VT_PROGRAM_STREAM_CALL)
#undef VT_PROGRAM_STREAM_CALL
  if (!found) {
    return 0;
  }
  table->namespace_uselocale = NULL;
  table->plan_open = NULL;
  table->share_opened = NULL;
  table->streams.program_start = 0;
  table->streams.program_end = 0;
  const struct vek_talvo_seed_closers none = {0};
  table->streams.own = none;
  return 1;
}
