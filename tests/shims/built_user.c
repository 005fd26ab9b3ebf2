/* An unmodified program that asks the library what it reads in its
   objects. */
#include <stdio.h>

const char *vt_built_read(void);
int vt_built_handler_is_default(void);

int main(void) {
  const char *name = vt_built_read();
  printf("the library reads: %s\n", name != NULL ? name : "nothing");
  printf("the library's handler is its default: %s\n", vt_built_handler_is_default() ? "yes" : "no");
  return 0;
}
