// A library that exports a protected data object, which it reads where it
// lies, with no relocation that could be pointed elsewhere: a program (or
// another library) that refers to it through its GOT shares it with the
// library when linked directly.
__attribute__((visibility("protected"))) int vt_protected_count = 5;

int vt_protected_read(void);
int vt_protected_read(void) { return vt_protected_count; }
