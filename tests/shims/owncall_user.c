/* An unmodified program linked against the self-calling library that
   interposes on one of its exports, as a program may. */
#include <stdio.h>

int vt_owncall_outer(void);

int vt_owncall_inner(void) { return 2; }

int main(void) {
  printf("outer -> %d\n", vt_owncall_outer());
  return 0;
}
