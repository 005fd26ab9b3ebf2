/* The 512-bit vector call, in a file of its own built with -mavx512f. */
#include "abi.h"

static __m512d lanes(double from) {
  return _mm512_set_pd(from + 7, from + 6, from + 5, from + 4, from + 3, from + 2, from + 1, from);
}

const char *stub_m512(void) {
  return vt_abi_m512d(lanes(1), lanes(9), lanes(17), lanes(25), lanes(33), lanes(41), lanes(49),
                      lanes(57));
}
