/* A library function that answers the errno its caller left. */
#include <errno.h>

__attribute__((visibility("default"))) int vt_errno_seen(void) { return errno; }
