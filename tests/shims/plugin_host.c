/* A library that opens a plugin in a local scope, as an interpreter opens
   its extensions; the plugin and a dependency of the library use the
   library's exported object. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

extern char **environ;

int vt_counter;

/* An object the library refers to only by a pointer to its second element. */
int vt_pair[2] = {1, 2};
int *vt_pair_second = &vt_pair[1];

int vt_dependency_reads(void);

int vt_run(const char *plugin) {
  vt_counter = 5;
  void *handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  int (*reads)(void) = NULL;
  if (handle != NULL) {
    *(void **)&reads = dlsym(handle, "plugin_reads");
  }
  if (reads == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return -1;
  }
  return reads();
}

int vt_library_reads(void) { return vt_counter; }

/* What the plugin, opened already by vt_run, reads of the pair. */
int vt_plugin_pair_first(const char *plugin) {
  void *handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  int (*first)(void) = NULL;
  if (handle != NULL) {
    *(void **)&first = dlsym(handle, "plugin_pair_first");
  }
  return first != NULL ? first() : -1;
}

int vt_through_dependency(void) { return vt_dependency_reads(); }

/* Reads the environment itself, not through getenv. */
int vt_environ_has(const char *entry) {
  for (char **at = environ; at != NULL && *at != NULL; ++at) {
    if (strcmp(*at, entry) == 0) {
      return 1;
    }
  }
  return 0;
}
