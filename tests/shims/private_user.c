/* An unmodified program linked against the private-pointer fixture: it
   reads each served object, calls through their pointers, and writes one,
   which the library then reads. */
#include <stdio.h>

struct vt_inner {
  int (*apply)(int);
  const char *text;
};
struct vt_outer {
  const struct vt_inner *inner;
  const char *const *words;
};

extern const char *vt_private_name;
extern int (*vt_private_function)(int);
extern const struct vt_outer vt_private_outer;
const char *vt_private_read_name(void);
int vt_private_call(int x);

int main(void) {
  printf("name %s\n", vt_private_name);
  printf("function 21 -> %d\n", vt_private_function(21));
  printf("inner %s, 41 -> %d\n", vt_private_outer.inner->text, vt_private_outer.inner->apply(41));
  for (const char *const *word = vt_private_outer.words; *word != NULL; ++word) {
    printf("%s%s", word == vt_private_outer.words ? "words " : " ", *word);
  }
  printf("\n");
  printf("the library calls 5 -> %d\n", vt_private_call(5));
  vt_private_name = "written";
  printf("the program wrote its name, the library reads %s\n", vt_private_read_name());
  return 0;
}
