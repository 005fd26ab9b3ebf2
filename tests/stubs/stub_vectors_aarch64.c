/* The aarch64 steps of the stub scenario: stack integers, vectors, HFAs and
   the two variant calling conventions, each a first call. */
#include "abi.h"

#include <stdio.h>
#include <sys/auxv.h>

#ifndef HWCAP_SVE
#define HWCAP_SVE (1UL << 22)
#endif

int vt_vector_pcs_keeps(const char **answer);
int vt_sve_pcs_keeps(const char **answer);

static const char *kept(int changed, const char *answer) {
  static __thread char text[1100];
  snprintf(text, sizeof text, "%s, %d registers changed", answer, changed);
  return text;
}

const char *stub_aarch64(const char *step) {
  const char *answer = "";
  if (step[0] == 'i') {
    return vt_abi_ints10(1, -2, 3, -4, 5, -6, 7, -8, 9, -10);
  }
  if (step[0] == 'n') {
    return vt_abi_neon((float64x2_t){1, 2}, (float64x2_t){3, 4}, (float64x2_t){5, 6},
                       (float64x2_t){7, 8}, (float64x2_t){9, 10}, (float64x2_t){11, 12},
                       (float64x2_t){13, 14}, (float64x2_t){15, 16}, (float64x2_t){17, 18});
  }
  if (step[0] == 'h') {
    return vt_abi_hfa((struct vt_hfa4){{0.25, 0.5, 0.75, 1}}, (struct vt_hfa3f){{1.5f, 2.5f, 3.5f}},
                      4.25);
  }
  if (step[0] == 'v') {
    const int changed = vt_vector_pcs_keeps(&answer);
    return kept(changed, answer);
  }
  if ((getauxval(AT_HWCAP) & HWCAP_SVE) == 0) {
    return "no SVE";
  }
  const int changed = vt_sve_pcs_keeps(&answer);
  return kept(changed, answer);
}
