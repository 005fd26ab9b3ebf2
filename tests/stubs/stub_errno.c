/* The caller's errno across first calls: the library's function answers
   the errno it finds, on its stub's first call and on a later one. The
   library is found along this program's own run path. */
#include "stub_report.h"

#include <errno.h>

int vt_errno_seen(void);

int main(void) {
  errno = EACCES;
  const int first = vt_errno_seen();
  errno = EPERM;
  const int later = vt_errno_seen();
  printf("first call -> %d, later call -> %d\n", first, later);
  vt_report_namespace("libvt_errno.so.1");
  return 0;
}
