/* The least an isolated load can cost: a tiny C object, opened into a new
   namespace so that the target can be opened beside it. */
__attribute__((visibility("default"))) void vt_floor_init(void) {}
