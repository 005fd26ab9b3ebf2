/* A library with one function name at two versions, as a C library keeps
   an old behaviour for programs linked before a change: vt_pick@VT_PICK_1
   answers 1, the default vt_pick@@VT_PICK_2 answers 2. */
__asm__(".symver vt_pick_old, vt_pick@VT_PICK_1");
__asm__(".symver vt_pick_new, vt_pick@@VT_PICK_2");

int vt_pick_old(void) { return 1; }
int vt_pick_new(void) { return 2; }
