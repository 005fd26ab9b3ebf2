/* A library whose exported object holds a weak reference to another
   library's function, at that library's version, which its code needs for
   another function. In the shim the object's reference is the only one to
   that library, and a weak one alone does not make a library needed where
   libraries are linked as needed. */
extern int vt_weak_target(void) __attribute__((weak));
extern int vt_weak_other(void);

__attribute__((visibility("default"))) int (*vt_weak_hook)(void) = vt_weak_target;

__attribute__((visibility("default"))) int vt_weak_call(void) {
  return vt_weak_hook != 0 ? vt_weak_hook() + vt_weak_other() : -1;
}
