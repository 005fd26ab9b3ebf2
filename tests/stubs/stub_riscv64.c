/* The riscv64 steps of the stub scenario: integers on the stack, flattened
   aggregates, doubles past both kinds of register, every argument
   register, and the vector ones of the variant calling convention, each
   through a first call. */
#include "abi.h"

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
  if (strcmp(step, "ints10") == 0) {
    return vt_abi_ints10(1, -2, 3, -4, 5, -6, 7, -8, 9, -10);
  }
  if (strcmp(step, "aggregates") == 0) {
    return vt_abi_rv_aggregates((struct vt_rv_pair){0.25, 0.5}, (struct vt_rv_mixed){0.75, -42}, 1.5f);
  }
  if (strcmp(step, "spill") == 0) {
    return vt_abi_rv_spill(1, 2, 3, 4, 5, 6, 7, 8, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
  }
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
