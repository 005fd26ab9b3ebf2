/* A program of the tree fixtures: it calls through libvt_tree_b into
   libvt_tree_a. */
#include <stdio.h>

int vt_tree_b(void);

int main(void) {
  printf("b %d\n", vt_tree_b());
  return 0;
}
