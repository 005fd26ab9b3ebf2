/* The aarch64 steps of the stub scenario: stack integers, vectors, HFAs and
   the two variant calling conventions, each a first call. */
#include "abi.h"

#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>

#ifndef HWCAP_SVE
#define HWCAP_SVE (1UL << 22)
#endif

int vt_vector_pcs_keeps(const char **answer);
void vt_registers_arrive(void);
void vt_abi_registers(void);
const void *vt_abi_registers_seen(void);
extern const unsigned char vt_register_patterns[208];

/* The registers that arrived other than loaded, by name. */
static const char *arrived(void) {
  static const char *const names[] = {"q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7", "x0", "x1", "x2",
                                      "x3", "x4", "x5", "x6", "x7", "x8", "x18"};
  static __thread char text[256];
  vt_registers_arrive();
  const unsigned char *seen = vt_abi_registers_seen();
  int used = 0;
  /* Eight 16-byte q registers come first, then ten 8-byte x registers: 8 * 16 + 10 * 8 = 208, the
     size of the pattern table. The step for at uses r before its increment, so x0 (r 8) starts at
     128. */
  for (int r = 0, at = 0; r < 18; at += r < 8 ? 16 : 8, ++r) {
    if (memcmp(seen + at, vt_register_patterns + at, r < 8 ? 16 : 8) != 0) {
      /* The first change writes "changed: q0" and each later one a space and a name. All 18 names
         come to 63 characters, well inside text. */
      used += snprintf(text + used, sizeof text - (size_t)used, "%s %s", used == 0 ? "changed:" : "",
                       names[r]);
    }
  }
  return used == 0 ? "q0-q7, x0-x8 and x18 as the caller loaded them" : text;
}
int vt_sve_pcs_keeps(const char **answer);

static const char *kept(int changed, const char *answer) {
  static __thread char text[1100];
  snprintf(text, sizeof text, "%s, %d registers changed", answer, changed);
  return text;
}

const char *stub_aarch64(const char *step) {
  const char *answer = "";
  if (step[0] == 'i') {
    /* Eight integers fill w0 to w7, so 9 and -10 travel on the stack. */
    return vt_abi_ints10(1, -2, 3, -4, 5, -6, 7, -8, 9, -10);
  }
  if (step[0] == 'n') {
    /* v0 to v7 take eight vectors; {17, 18} goes on the stack. */
    return vt_abi_neon((float64x2_t){1, 2}, (float64x2_t){3, 4}, (float64x2_t){5, 6},
                       (float64x2_t){7, 8}, (float64x2_t){9, 10}, (float64x2_t){11, 12},
                       (float64x2_t){13, 14}, (float64x2_t){15, 16}, (float64x2_t){17, 18});
  }
  if (step[0] == 'h') {
    /* The two aggregates take v0 to v3 and v4 to v6, which leaves v7 for 4.25. */
    return vt_abi_hfa((struct vt_hfa4){{0.25, 0.5, 0.75, 1}}, (struct vt_hfa3f){{1.5f, 2.5f, 3.5f}},
                      4.25);
  }
  if (step[0] == 'r') {
    return arrived();
  }
  if (step[0] == 'v') {
    const int changed = vt_vector_pcs_keeps(&answer);
    return kept(changed, answer);
  }
  /* Reached by "sve" and by a step with no earlier match. SVE instructions trap on a processor
     without them, so the capability is tested before the call. */
  if ((getauxval(AT_HWCAP) & HWCAP_SVE) == 0) {
    return "no SVE";
  }
  const int changed = vt_sve_pcs_keeps(&answer);
  return kept(changed, answer);
}
