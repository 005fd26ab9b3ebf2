/* A library whose constructor calls one of its own exported functions, as
   many real ones do. With a shim in front in the base namespace, that call
   goes through the shim while the loader is still opening the library. */
#define VT_API __attribute__((visibility("default")))

static int ready;

VT_API int vt_selfcall_helper(void) { return 7; }

__attribute__((constructor)) static void start(void) { ready = vt_selfcall_helper(); }

VT_API int vt_selfcall_ready(void) { return ready; }
