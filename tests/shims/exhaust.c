/* Preloaded, uses up the process's link-map namespaces before the program
   starts, so that the loader's isolated set-up must fall back. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((constructor)) static void useUpNamespaces(void) {
  const char *object = getenv("VT_EXHAUST_WITH");
  for (int n = 0; object != NULL && n < 64; ++n) {
    if (dlmopen(LM_ID_NEWLM, object, RTLD_NOW) == NULL) {
      break;
    }
  }
  (void)dlerror();
}
