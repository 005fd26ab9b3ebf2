/* Returns its argument plus one, so 4 gives 5; keeps no state. */
int vt_tiny(int x);

int vt_tiny(int x) { return x + 1; }
