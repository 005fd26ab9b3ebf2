/* Built where the architecture has no delay-loading: zlib linked directly,
   and the stubs' run-time functions, which have nothing to load. */
#include <vek_talvo_stubs.h>
#include <zlib.h>

#include <stdio.h>

int main(void) {
  const int loaded = vek_talvo_stubs_load();
  const char *error = vek_talvo_stubs_error();
  printf("load -> %d, error -> %s\n", loaded, error != NULL ? error : "none");
  printf("stubs consumer: zlib %s\n", zlibVersion());
  return 0;
}
