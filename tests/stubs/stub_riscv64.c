/* The riscv64 steps of the stub scenario: every argument register, and the
   vector ones of the variant calling convention, through a first call. */
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>

long vt_rv_registers_arrive(void);
long vt_rv_vectors_arrive(void);

const char *stub_riscv64(const char *step);

const char *stub_riscv64(const char *step) {
  static __thread char text[128];
  long changed;
  const char *kept;
  if (strcmp(step, "registers") == 0) {
    changed = vt_rv_registers_arrive();
    kept = "a0-a7, fa0-fa7 and t2 as the caller loaded them";
  } else if (strcmp(step, "vectors") == 0) {
    /* AT_HWCAP's bit for V. */
    if ((getauxval(AT_HWCAP) & (1ul << ('V' - 'A'))) == 0) {
      return "no V";
    }
    changed = vt_rv_vectors_arrive();
    kept = "v0, v8-v23, vl and vxrm as the caller set them";
  } else {
    return "unknown riscv64 step";
  }
  if (changed == 0) {
    return kept;
  }
  snprintf(text, sizeof text, "changed: mask %#lx", changed);
  return text;
}
