/* Lines the real-library stub programs print about where the library is. */
#ifndef VT_STUB_REPORT_H
#define VT_STUB_REPORT_H

#define _GNU_SOURCE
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
static void vt_report_mapped(const char *when, const char *soname) {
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

/* The namespace the loader put the library in. */
static void vt_report_namespace(const char *soname) {
  void *handle = vek_talvo_stub_dlopen(soname);
  Lmid_t lmid = -1;
  if (handle != NULL) {
    dlinfo(handle, RTLD_DI_LMID, &lmid);
  }
  printf("namespace: %s\n", handle == NULL ? "none" : lmid == 0 ? "base" : "isolated");
}

#endif
