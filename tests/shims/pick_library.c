/* A library whose data object points to another library's function at an
   old version, which only that version's name binds to. */
__asm__(".symver vt_pick_old_version, vt_pick@VT_PICK_1");
int vt_pick_old_version(void);

int (*vt_picked)(void) = vt_pick_old_version;

int vt_pick_call(void) { return vt_picked(); }
