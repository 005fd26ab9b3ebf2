/* errno as libm leaves it, in a library that the stubs opened (and libm
   with it) after the set-up. */
#include "stub_report.h"

#include <errno.h>

double vt_log_through_libm(double);

int main(void) {
  errno = 0;
  (void)vt_log_through_libm(-1.0);
  printf("log(-1) -> errno %s\n", errno == EDOM ? "EDOM" : errno == 0 ? "0" : "other");
  vt_report_namespace("libvt_libm_user.so.1");
  return 0;
}
