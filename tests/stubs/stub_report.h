/* Lines the real-library stub programs print about where the library is. */
#ifndef VT_STUB_REPORT_H
#define VT_STUB_REPORT_H

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <string.h>

static int vt_find_object(struct dl_phdr_info *info, size_t size, void *name) {
  (void)size;
  return strstr(info->dlpi_name, (const char *)name) != NULL;
}

/* Whether the library is mapped into the process at all (in any namespace:
   the kernel's list of mappings), and whether it is in the program's own
   namespace (which is all that dl_iterate_phdr lists). */
__attribute__((unused)) static void vt_report_mapped(const char *when, const char *soname) {
  int mapped = 0;
  FILE *maps = fopen("/proc/self/maps", "r");
  char line[4608];
  while (maps != NULL && !mapped && fgets(line, sizeof line, maps) != NULL) {
    const char *slash = strrchr(line, '/');
    mapped = slash != NULL && strncmp(slash + 1, soname, strlen(soname)) == 0;
  }
  if (maps != NULL) {
    fclose(maps);
  }
  printf("%s: %s %s", when, soname, mapped ? "mapped" : "not mapped");
  if (mapped) {
    printf(", %s the program's namespace",
           dl_iterate_phdr(vt_find_object, (void *)soname) ? "in" : "not in");
  }
  printf("\n");
}

/* The namespace that holds the process's delay-loaded libraries, as the
   loader tells it when asked with its own file; -1 when it does not. */
__attribute__((unused)) static Lmid_t vt_delay_load_namespace(void) {
  Dl_info info;
  Lmid_t lmid = -1;
  void *loader = NULL;
  if (dladdr((void *)(unsigned long)vek_talvo_stub_dlopen, &info) != 0 && info.dli_fname != NULL) {
    loader = vek_talvo_stub_dlopen(info.dli_fname);
  }
  if (loader == NULL || dlinfo(loader, RTLD_DI_LMID, &lmid) != 0) {
    return -1;
  }
  return lmid;
}

/* That namespace, and whether the library is in it. */
__attribute__((unused)) static void vt_report_namespace(const char *soname) {
  const Lmid_t lmid = vt_delay_load_namespace();
  if (lmid < 0) {
    printf("namespace: none\n");
    return;
  }
  void *library = dlmopen(lmid, soname, RTLD_LAZY | RTLD_NOLOAD);
  printf("namespace: %s, %s %s\n", lmid == 0 ? "base" : "isolated",
         library != NULL ? "holds" : "does not hold", soname);
}

#endif
