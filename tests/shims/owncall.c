/* A library whose exported function calls another of its exports, which a
   program may interpose on: the answer shows whose inner function the
   library's own call reached (1: the library's, 2: the program's). */
#define VT_API __attribute__((visibility("default")))

VT_API int vt_owncall_inner(void) { return 1; }

VT_API int vt_owncall_outer(void) { return 10 + vt_owncall_inner(); }
