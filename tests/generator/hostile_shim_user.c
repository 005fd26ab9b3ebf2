/* Opens a shim of the hostile library, as a program linked against the
   library would find it, and calls every version of every function through
   it: each must be exported under its name and version, and lead to the
   real library's function. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

static const struct {
  const char *name;
  const char *version; /* NULL: unversioned */
} exports[] = {
    {"9lives", "H_2"},     {"9lives", "H_1"},      {"unix", NULL},       {"linux", "H_2"},
    {"a\"quote", "H_2"},   {"back\\slash", "H_2"}, {"\303\274n\303\257", "H_2"}, {"semi;colon", "H_3"},
    {"with space", "H_3"}, {"x+y", "H_2"},         {"a#b", "H_2"},       {"it's", "H_2"},
    {"a/*b*/c", "H_3"},
};

int main(int argc, char **argv) {
  void *shim = argc == 2 ? dlopen(argv[1], RTLD_NOW) : NULL;
  if (shim == NULL) {
    fprintf(stderr, "%s\n", argc == 2 ? dlerror() : "usage: vt_hostile_shim_user SHIM");
    return 1;
  }
  for (size_t i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
    const char *name = exports[i].name;
    const char *version = exports[i].version;
    void *address = version != NULL ? dlvsym(shim, name, version) : dlsym(shim, name);
    int (*function)(void) = __extension__(int (*)(void)) address;
    if (address == NULL) {
      printf("%s@%s -> not exported\n", name, version != NULL ? version : "");
      continue;
    }
    printf("%s@%s -> %d\n", name, version != NULL ? version : "", function());
  }
  return 0;
}
