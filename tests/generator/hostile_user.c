/* Calls every function of the hostile library through its stubs and prints
   what each returned, so that a stub bound to the wrong function shows. */
#include <stdio.h>

extern int (*const vt_hostile_functions[])(void);

static const char *const names[] = {"9lives", "unix",       "linux",      "a\"quote", "back\\slash", "\303\274n\303\257",
                                    "semi;colon", "with space", "x+y", "a#b",      "it's",        "a/*b*/c"};

int main(void) {
  for (int i = 0; vt_hostile_functions[i] != NULL; ++i) {
    printf("%s -> %d\n", names[i], vt_hostile_functions[i]());
  }
  return 0;
}
