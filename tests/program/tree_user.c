/* A program of the tree fixtures. By default it calls through libvt_tree_b
   into libvt_tree_a; "idle" calls nothing; "where" names the folder that
   libvt_tree_b.so.1 was mapped from (without calling it); "env" shows
   LD_LIBRARY_PATH. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int vt_tree_b(void);

static void where(void) {
  FILE *maps = fopen("/proc/self/maps", "r");
  char line[4096];
  while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
    char *path = strchr(line, '/');
    char *name = strstr(line, "/libvt_tree_b.so.1\n");
    if (path != NULL && name != NULL) {
      *name = '\0';
      printf("%s\n", path);
      break;
    }
  }
  if (maps != NULL) {
    fclose(maps);
  }
}

int main(int argc, char **argv) {
  const char *what = argc > 1 ? argv[1] : "";
  if (strcmp(what, "idle") == 0) {
    puts("idle");
  } else if (strcmp(what, "where") == 0) {
    where();
  } else if (strcmp(what, "env") == 0) {
    const char *path = getenv("LD_LIBRARY_PATH");
    printf("LD_LIBRARY_PATH=%s\n", path != NULL ? path : "(unset)");
  } else {
    printf("b %d\n", vt_tree_b());
  }
  return 0;
}
