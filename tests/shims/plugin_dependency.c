/* A dependency of the plugin host that uses the host's object, loaded with
   the host. */
extern int vt_counter;

int vt_dependency_reads(void) { return vt_counter; }
