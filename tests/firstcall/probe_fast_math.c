/* The probe library's constructor, when VT_PROBE_FAST_MATH is set, changes
   the floating-point mode as code built with -ffast-math does: flush to
   zero and denormals are zero. vt_probe_mxcsr tells the mode a function of
   the library runs in. */
#include <stdlib.h>
#include <xmmintrin.h>

#define FLUSH_TO_ZERO 0x8000u
#define DENORMALS_ARE_ZERO 0x0040u

__attribute__((constructor)) static void fastMath(void) {
  if (getenv("VT_PROBE_FAST_MATH") != NULL) {
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO);
  }
}

__attribute__((visibility("default"))) unsigned vt_probe_mxcsr(void) { return _mm_getcsr(); }
