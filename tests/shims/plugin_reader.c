/* A plugin linked against the host library: it reads and writes the host's
   object. */
extern int vt_counter;
extern int vt_pair[2];

__attribute__((visibility("default"))) int plugin_reads(void) {
  const int seen = vt_counter;
  vt_counter = 7;
  return seen;
}

__attribute__((visibility("default"))) int plugin_pair_first(void) { return vt_pair[0]; }
