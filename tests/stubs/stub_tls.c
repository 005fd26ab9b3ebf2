/* Calls the library that needs static TLS, through its stubs. */
#include "stub_report.h"

int vt_tls_user(void);

int main(void) {
  printf("tls -> %d\n", vt_tls_user());
  vt_report_namespace("libvt_tls_user.so.1");
  return 0;
}
