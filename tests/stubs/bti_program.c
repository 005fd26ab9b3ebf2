/* Calls a library through its stubs in a program whose pages branch target
   identification guards, as its library's are: each step prints one line.

     first      vt_bti_answer(), its stub's first call: the stub's br
                lands on the lazy entry, the resolver's br on the function
     pointer    vt_bti_twice(21) through a pointer to its stub, the stub's
                first call too
     program    a branch to code of the program's without a landing pad
     library    a branch to code of the library's without a landing pad */
#include <stdio.h>
#include <string.h>

int vt_bti_answer(void);
int vt_bti_twice(int value);
void *vt_bti_plain_address(void);
int vt_bti_program_plain(void);

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    int value = -1;
    if (strcmp(argv[i], "first") == 0) {
      value = vt_bti_answer();
    } else if (strcmp(argv[i], "pointer") == 0) {
      int (*volatile twice)(int) = vt_bti_twice;
      value = twice(21);
    } else if (strcmp(argv[i], "program") == 0) {
      int (*volatile plain)(void) = vt_bti_program_plain;
      value = plain();
    } else if (strcmp(argv[i], "library") == 0) {
      int (*volatile plain)(void) = (int (*)(void))(unsigned long)vt_bti_plain_address();
      value = plain();
    }
    printf("%s -> %d\n", argv[i], value);
    fflush(stdout);
  }
  return 0;
}
