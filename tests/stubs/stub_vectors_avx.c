/* The 256-bit vector call, in a file of its own built with -mavx. */
#include "abi.h"

const char *stub_m256(void) {
  return vt_abi_m256d(_mm256_set_pd(4, 3, 2, 1), _mm256_set_pd(8, 7, 6, 5),
                      _mm256_set_pd(12, 11, 10, 9), _mm256_set_pd(16, 15, 14, 13),
                      _mm256_set_pd(20, 19, 18, 17), _mm256_set_pd(24, 23, 22, 21),
                      _mm256_set_pd(28, 27, 26, 25), _mm256_set_pd(32, 31, 30, 29));
}
