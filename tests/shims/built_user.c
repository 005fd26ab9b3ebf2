/* An unmodified program that asks the library what it reads in its
   object. */
#include <stdio.h>

const char *vt_built_read(void);

int main(void) {
  const char *name = vt_built_read();
  printf("the library reads: %s\n", name != NULL ? name : "nothing");
  return 0;
}
