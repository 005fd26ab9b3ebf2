/* The stubbed library: it needs the heavy one. */
int vt_tls_heavy(int at);

__attribute__((visibility("default"))) int vt_tls_user(void) { return vt_tls_heavy(42); }
