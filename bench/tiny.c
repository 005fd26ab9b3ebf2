/* Two identical tiny functions: one called through the PLT, one through a
   delay-load stub, so that the two calls differ in their path alone. */
__attribute__((visibility("default"))) int vt_tiny_direct(int x) { return x + 1; }
__attribute__((visibility("default"))) int vt_tiny_stubbed(int x) { return x + 1; }
