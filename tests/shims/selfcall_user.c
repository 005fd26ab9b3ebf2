/* An unmodified program linked against the self-calling library. */
#include <stdio.h>

int vt_selfcall_ready(void);

int main(void) {
  printf("ready -> %d\n", vt_selfcall_ready());
  return 0;
}
