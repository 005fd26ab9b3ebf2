/* The vector ABI's first call, built for z13 (-march=z13) and called only
   where the CPU has the vector facility. */
#include "abi.h"

const char *stub_s390x_vectors(void);

const char *stub_s390x_vectors(void) {
  return vt_abi_s390x_vectors((vt_v2df){1, 2}, (vt_v2df){3, 4}, (vt_v2df){5, 6}, (vt_v2df){7, 8},
                              (vt_v2df){9, 10}, (vt_v2df){11, 12}, (vt_v2df){13, 14},
                              (vt_v2df){15, 16}, (vt_v2df){17, 18});
}
