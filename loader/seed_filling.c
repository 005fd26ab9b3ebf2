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

static vek_talvo_seed_function programFunction(const char *name) {
  void *found = dlsym(RTLD_DEFAULT, name);
  vek_talvo_seed_function function;
  memcpy(&function, &found, sizeof function);
  return function;
}

int vek_talvo_fill_seed(struct vek_talvo_seed_table *table) {
  const char *name = programFunctionNames;
  for (int i = 0; i < vek_talvo_seed_forward_count; ++i, name += strlen(name) + 1) {
    table->forward[i] = programFunction(name);
    if (table->forward[i] == NULL) {
      return 0;
    }
  }
  void *create = dlsym(RTLD_DEFAULT, "pthread_create");
  void *allocate = dlsym(RTLD_DEFAULT, "malloc");
  void *release = dlsym(RTLD_DEFAULT, "free");
  void *registerAtfork = dlsym(RTLD_DEFAULT, "__register_atfork");
  if (create == NULL || allocate == NULL || release == NULL || registerAtfork == NULL) {
    return 0;
  }
  memcpy(&table->create, &create, sizeof create);
  memcpy(&table->allocate, &allocate, sizeof allocate);
  memcpy(&table->release, &release, sizeof release);
  memcpy(&table->register_atfork, &registerAtfork, sizeof registerAtfork);
  table->namespace_uselocale = NULL;
  return 1;
}
