/* The ppc64el steps of the stub scenario: integers, doubles and vectors
   beyond their registers, homogeneous aggregates, and the register probe,
   each a first call. */
#include "abi.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

void vt_registers_arrive(void);
void vt_abi_registers(void);
const void *vt_abi_registers_seen(void);

/* v2-v13, f1-f13, r3-r10 and r11, each byte its own; 16-byte aligned for
   the vector loads. */
__attribute__((aligned(16))) unsigned char vt_register_patterns[368];
/* r1 at the call, r2 before and after it. */
uint64_t vt_register_caller[3];

/* The registers that arrived other than loaded, by name; r12, r1 and the
   caller's r2 as they must be. */
static const char *arrived(void) {
  static __thread char text[512];
  for (unsigned i = 0; i < sizeof vt_register_patterns; ++i) {
    vt_register_patterns[i] = (unsigned char)(i * 7 + 3);
  }
  vt_registers_arrive();
  const unsigned char *seen = vt_abi_registers_seen();
  int used = 0;
  for (int r = 0, at = 0; r < 34; at += r < 12 ? 16 : 8, ++r) {
    char name[8];
    if (r < 12) {
      snprintf(name, sizeof name, "v%d", r + 2);
    } else if (r < 25) {
      snprintf(name, sizeof name, "f%d", r - 11);
    } else {
      snprintf(name, sizeof name, "r%d", r - 22);
    }
    if (memcmp(seen + at, vt_register_patterns + at, r < 12 ? 16 : 8) != 0) {
      used += snprintf(text + used, sizeof text - (size_t)used, "%s %s", used == 0 ? "changed:" : "", name);
    }
  }
  uint64_t r12, r1, entry;
  memcpy(&r12, seen + 368, 8);
  memcpy(&r1, seen + 376, 8);
  memcpy(&entry, seen + 384, 8);
  if (r12 != entry) {
    used += snprintf(text + used, sizeof text - (size_t)used, " r12 not the entry point");
  }
  if (r1 != vt_register_caller[0]) {
    used += snprintf(text + used, sizeof text - (size_t)used, " r1 moved");
  }
  if (vt_register_caller[1] != vt_register_caller[2]) {
    used += snprintf(text + used, sizeof text - (size_t)used, " caller's r2 lost");
  }
  return used == 0 ? "v2-v13, f1-f13, r3-r11, the entry's r12, r1 and the caller's r2 as they must be" : text;
}

const char *stub_ppc64el(const char *step) {
  if (strcmp(step, "ints10") == 0) {
    return vt_abi_ppc_ints10(1, -2, 3, -4, 5, -6, 7, -8, 9, -10);
  }
  if (strcmp(step, "doubles14") == 0) {
    return vt_abi_ppc_doubles14(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5,
                                13.5);
  }
  if (strcmp(step, "vectors13") == 0) {
    return vt_abi_ppc_vectors13((__vector double){1, 2}, (__vector double){3, 4},
                                (__vector double){5, 6}, (__vector double){7, 8},
                                (__vector double){9, 10}, (__vector double){11, 12},
                                (__vector double){13, 14}, (__vector double){15, 16},
                                (__vector double){17, 18}, (__vector double){19, 20},
                                (__vector double){21, 22}, (__vector double){23, 24},
                                (__vector double){25, 26});
  }
  if (strcmp(step, "hfa") == 0) {
    return vt_abi_ppc_hfa((struct vt_ppc_hfa4){{0.25, 0.5, 0.75, 1}},
                          (struct vt_ppc_hfa3f){{1.5f, 2.5f, 3.5f}}, 4.25);
  }
  if (strcmp(step, "registers") == 0) {
    return arrived();
  }
  return "unknown step";
}
