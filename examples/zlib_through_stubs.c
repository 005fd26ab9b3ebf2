/* Calls zlib as its header declares it, linked against its delay-load stubs
   instead of the library: zlib is loaded, through the vek_talvo loader, on
   the first call. Run with VEK_TALVO_NAMESPACE=1 to load it into a
   namespace of its own. */
#define _GNU_SOURCE
#include <vek_talvo_loader.h>

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

static int isZlib(struct dl_phdr_info *info, size_t size, void *unused) {
  (void)size;
  (void)unused;
  return strstr(info->dlpi_name, "libz.so") != NULL;
}

static const char *where(void) {
  return dl_iterate_phdr(isZlib, NULL) ? "in the program's namespace" : "not in the program's namespace";
}

int main(void) {
  printf("before the first call: zlib is %s\n", where());
  const unsigned char text[] = "delay-loaded, called directly";
  unsigned char packed[128];
  uLongf size = sizeof packed;
  const int status = compress(packed, &size, text, sizeof text);
  printf("zlib %s: compress -> %s, %lu bytes; crc32 %08lx\n", zlibVersion(),
         status == Z_OK ? "ok" : "failed", (unsigned long)size, crc32(0L, text, sizeof text));
  printf("after it: zlib is %s\n", where());

  /* The loader, asked with its own file, tells the namespace that holds the
     process's delay-loaded libraries. */
  Dl_info loader;
  void *handle = dladdr((void *)(unsigned long)vek_talvo_stub_dlopen, &loader) != 0
                     ? vek_talvo_stub_dlopen(loader.dli_fname)
                     : NULL;
  Lmid_t lmid = -1;
  if (handle != NULL && dlinfo(handle, RTLD_DI_LMID, &lmid) == 0) {
    printf("the loader put it in namespace %ld (%s)\n", (long)lmid, lmid == 0 ? "base" : "isolated");
  }
  return status == Z_OK ? 0 : 1;
}
