/* An unmodified program that reads the library's object and calls through
   it, and calls the library. */
#include <stdio.h>

extern int (*vt_weak_hook)(void);
int vt_weak_call(void);

int main(void) {
  printf("hook -> %d, call -> %d\n", vt_weak_hook != NULL ? vt_weak_hook() : -1, vt_weak_call());
  return 0;
}
