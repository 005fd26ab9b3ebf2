/* A library that branch target identification guards: built, like the
   program that calls it (bti_program.c), with landing pads and without the
   C library's start files, which carry no property note. */
#define VT_API __attribute__((visibility("default")))

VT_API int vt_bti_answer(void) { return 42; }
VT_API int vt_bti_twice(int value) { return 2 * value; }
