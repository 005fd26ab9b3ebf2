/* A library function that answers the errno its caller left, and one that
   needs a function no library defines: the library opens when bound
   lazily, as a program linked the ordinary way binds it, and not when
   bound at once. */
#include <errno.h>

int vt_nowhere(void);

__attribute__((visibility("default"))) int vt_errno_seen(void) { return errno; }

__attribute__((visibility("default"))) int vt_errno_unbound(void) { return vt_nowhere(); }
