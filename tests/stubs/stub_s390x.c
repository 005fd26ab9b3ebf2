/* The s390x steps of the stub scenario: r6 and the floating-point argument
   registers, the vector ABI's, and the register probe, each a first call. */
#include "abi.h"

#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>

void vt_registers_arrive(void);
void vt_vector_registers_arrive(void);
const void *vt_abi_registers_seen(void);
extern const unsigned char vt_register_patterns[200];

static int hasVectors(void) { return (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0; }

/* The registers that arrived other than loaded, by name, from `first` on. */
static const char *arrived(int vectors) {
  static const char *const names[] = {"r2", "r3", "r4", "r5", "r6", "f0", "f2", "f4", "f6",
                                      "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31"};
  static __thread char text[256];
  const int first = vectors ? 9 : 0, last = vectors ? 17 : 9;
  if (vectors) {
    vt_vector_registers_arrive();
  } else {
    vt_registers_arrive();
  }
  const unsigned char *seen = vt_abi_registers_seen();
  int used = 0;
  for (int r = first; r < last; ++r) {
    const int at = r < 9 ? 8 * r : 72 + 16 * (r - 9), size = r < 9 ? 8 : 16;
    if (memcmp(seen + at, vt_register_patterns + at, (size_t)size) != 0) {
      used += snprintf(text + used, sizeof text - (size_t)used, "%s %s", used == 0 ? "changed:" : "",
                       names[r]);
    }
  }
  if (used != 0) {
    return text;
  }
  return vectors ? "v24-v31 as the caller loaded them" : "r2-r6, f0, f2, f4 and f6 as the caller loaded them";
}

const char *stub_s390x(const char *step) {
  if (strcmp(step, "mixed") == 0) {
    return vt_abi_s390x_mixed(1, -2, 3, -4, 5, -6, 0.5f, 1.5, (struct vt_one_double){2.5}, 3.5f, 4.5);
  }
  if (strcmp(step, "registers") == 0) {
    return arrived(0);
  }
  if (!hasVectors()) {
    return "no vector facility";
  }
  if (strcmp(step, "vector-registers") == 0) {
    return arrived(1);
  }
  const char *stub_s390x_vectors(void);
  return stub_s390x_vectors();
}
