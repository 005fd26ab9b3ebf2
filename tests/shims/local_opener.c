/* A program that opens a module in a local scope, as an interpreter opens
   its extensions, and calls the report function it names. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vt_shim_local_opener MODULE FUNCTION\n");
    return 2;
  }
  void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  void (*report)(void) = NULL;
  if (module != NULL) {
    *(void **)&report = dlsym(module, argv[2]);
  }
  if (report == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  report();
  return 0;
}
