/* A library with a large initial-exec thread-local variable: loaded after
   start-up, it needs more static TLS than glibc keeps in reserve, so it
   opens only where the process has it already (preloaded). */
__attribute__((tls_model("initial-exec"), visibility("default"))) __thread char vt_tls_block[65536];

__attribute__((visibility("default"))) int vt_tls_heavy(int at) {
  ((volatile char *)vt_tls_block)[at] = (char)at;
  return ((volatile char *)vt_tls_block)[at];
}
