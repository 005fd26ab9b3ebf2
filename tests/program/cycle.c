/* Two libraries that need each other, and a program that uses them. */
#include <stdio.h>

int vt_cycle_one(void);
int vt_cycle_two(void);

#if defined(VT_CYCLE_ONE)
int vt_cycle_one(void) { return 1; }
int vt_cycle_sum(void) { return vt_cycle_one() + vt_cycle_two(); }
#elif defined(VT_CYCLE_TWO)
int vt_cycle_two(void) { return 2; }
#else
int vt_cycle_sum(void);
int main(void) {
  printf("sum %d\n", vt_cycle_sum());
  return 0;
}
#endif
