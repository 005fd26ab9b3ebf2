/* The libraries of the tree fixtures: VT_TREE_B needs VT_TREE_A. */
#ifdef VT_TREE_A
int vt_tree_a(void) { return 1; }
#else
int vt_tree_a(void);
int vt_tree_b(void) { return vt_tree_a() + 1; }
#endif
