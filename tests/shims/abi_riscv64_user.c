/* An unmodified riscv64 program linked against the argument-passing
   fixture, for its shim: every argument register, and the vector ones of
   the variant-CC function, through the shim's first calls. The linker
   marks the program DT_RISCV_VARIANT_CC, so the dynamic loader binds that
   function at start-up, to the shim's export. */
#include <stdio.h>

const char *stub_riscv64(const char *step);

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    printf("%s -> %s\n", argv[i], stub_riscv64(argv[i]));
  }
  return 0;
}
