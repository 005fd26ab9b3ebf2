/* A program that uses the fixture's object that no shim can serve. */
#include <stdio.h>

extern int *vt_private_writable;

int main(void) {
  printf("counter %d\n", *vt_private_writable);
  return 0;
}
