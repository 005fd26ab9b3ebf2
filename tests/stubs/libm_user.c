/* A library that needs libm, whose own errno slot the library's stubs
   bring into the namespace with it. */
#include <math.h>

__attribute__((visibility("default"))) double vt_log_through_libm(double x) { return log(x); }
