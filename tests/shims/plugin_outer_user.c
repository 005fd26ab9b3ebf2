/* Calls the outer library before the plugin host, then writes the host's
   object and asks each library what it reads. */
#include <stdio.h>

extern int vt_counter;
int vt_outer_reads(void);
int vt_library_reads(void);

int main(void) {
  printf("the outer library reads %d\n", vt_outer_reads());
  vt_counter = 3;
  printf("the program wrote 3, the library reads %d\n", vt_library_reads());
  printf("the outer library reads %d\n", vt_outer_reads());
  return 0;
}
