/* Opens the zlib plugin (PATH, whose stubs call zlib) into a namespace of
   its own, as a program may with dlmopen, makes its first call there, and
   says where zlib went. Each line is one step's:

     crc -> the plugin's answer
     zlib -> whether zlib is in the plugin's namespace, and in the base one */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vt_stub_plugin_host PLUGIN\n");
    return 2;
  }
  void *plugin = dlmopen(LM_ID_NEWLM, argv[1], RTLD_NOW);
  void *found = plugin != NULL ? dlsym(plugin, "vt_plugin_crc") : NULL;
  Lmid_t lmid = LM_ID_BASE;
  if (found == NULL || dlinfo(plugin, RTLD_DI_LMID, &lmid) != 0) {
    printf("plugin -> %s\n", dlerror());
    return 1;
  }
  unsigned long (*crc)(const unsigned char *, unsigned) = NULL;
  memcpy(&crc, &found, sizeof crc);
  printf("crc -> %#lx\n", crc((const unsigned char *)"vek", 3));
  const int there = dlmopen(lmid, "libz.so.1", RTLD_LAZY | RTLD_NOLOAD) != NULL;
  const int base = dlopen("libz.so.1", RTLD_LAZY | RTLD_NOLOAD) != NULL;
  printf("zlib -> %s the plugin's namespace, %s the base one\n", there ? "in" : "not in",
         base ? "in" : "not in");
  return 0;
}
