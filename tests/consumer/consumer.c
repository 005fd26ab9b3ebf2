/* A program outside the tree that delay-loads zlib through the installed
   loader, found by find_package or by pkg-config. */
#include <vek_talvo_loader.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  void *zlib = vek_talvo_stub_dlopen("libz.so.1");
  if (zlib == NULL) {
    perror("vek_talvo_stub_dlopen");
    return 1;
  }
  const char *(*version)(void);
  void *found = dlsym(zlib, "zlibVersion");
  memcpy(&version, &found, sizeof found);
  printf("consumer: zlib %s\n", version != NULL ? version() : "?");
  return dlclose(zlib);
}
