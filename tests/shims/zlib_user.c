/* An unmodified program linked against zlib the ordinary way. It says
   whether the real library file (its first argument) is mapped, and whether
   it is in the program's own namespace, before and after its first call of
   zlib; compress calls other zlib functions inside zlib. */
#define _GNU_SOURCE
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static char realFile[PATH_MAX];

/* Objects are named as they were opened, through symbolic links. */
static int isReal(struct dl_phdr_info *info, size_t size, void *unused) {
  (void)size;
  (void)unused;
  char resolved[PATH_MAX];
  return info->dlpi_name[0] != '\0' && realpath(info->dlpi_name, resolved) != NULL &&
         strcmp(resolved, realFile) == 0;
}

static void report(const char *when) {
  int mapped = 0;
  char line[4608];
  FILE *maps = fopen("/proc/self/maps", "r");
  while (maps != NULL && !mapped && fgets(line, sizeof line, maps) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    const char *path = strchr(line, '/');
    mapped = path != NULL && strcmp(path, realFile) == 0;
  }
  if (maps != NULL) {
    fclose(maps);
  }
  printf("%s: the real zlib %s", when, mapped ? "mapped" : "not mapped");
  if (mapped) {
    printf(", %s the program's namespace", dl_iterate_phdr(isReal, NULL) ? "in" : "not in");
  }
  printf("\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vt_shim_zlib_user REAL-ZLIB-FILE\n");
    return 2;
  }
  if (realpath(argv[1], realFile) == NULL) {
    perror(argv[1]);
    return 2;
  }
  report("before");
  const unsigned char text[] = "through the shim and back";
  unsigned char packed[128];
  uLongf size = sizeof packed;
  const int status = compress(packed, &size, text, sizeof text);
  printf("compress -> %s, crc32 %08lx\n", status == Z_OK ? "ok" : "failed",
         crc32(0L, text, sizeof text));
  report("after");
  return 0;
}
