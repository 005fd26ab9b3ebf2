/* A library that another calls, and holds a weak reference to, at its
   version. */
__attribute__((visibility("default"))) int vt_weak_target(void) { return 3; }
__attribute__((visibility("default"))) int vt_weak_other(void) { return 4; }
