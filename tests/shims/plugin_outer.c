/* A library that needs the plugin host and reads the host's object. Opened
   first, it brings the host into the namespace after itself: its slot for
   the object comes before the host's among the namespace's objects. */
extern int vt_counter;

int vt_outer_reads(void) { return vt_counter; }
