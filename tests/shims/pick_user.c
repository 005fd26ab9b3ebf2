/* Calls through the object: 1 when it holds the old version, as the
   library's own does. */
#include <stdio.h>

extern int (*vt_picked)(void);
int vt_pick_call(void);

int main(void) {
  printf("picked %d, the library calls %d\n", vt_picked(), vt_pick_call());
  return 0;
}
