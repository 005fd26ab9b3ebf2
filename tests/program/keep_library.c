/* One library for each reason the selection keeps one. */
#if defined(VT_KEEP_TLS)
__thread int vt_keep_tls = 3;
int vt_keep_tls_plain(void) { return 4; }
#elif defined(VT_KEEP_PRIVATE)
/* An object that points to the library's private, writable counter: a
   copy of it would point elsewhere. */
static int counter = 7;
int *vt_keep_pointer = &counter;
int vt_keep_count(void) { return ++counter; }
#elif defined(VT_KEEP_FIRST)
int vt_keep_shared_name(void) { return 1; }
int vt_keep_first(void) { return 1; }
#elif defined(VT_KEEP_STATIC_TLS)
/* Initial-exec TLS: the library asks for room in the static TLS block. */
static __thread int counter __attribute__((tls_model("initial-exec")));
int vt_keep_static_tls(void) { return ++counter; }
#elif defined(VT_KEEP_RENAMED)
int vt_keep_renamed(void) { return 5; }
#elif defined(VT_KEEP_CONSTRUCTOR)
/* Needed for what its constructor does: the program uses none of its names. */
#include <stdio.h>
__attribute__((constructor)) static void announce(void) { puts("constructor"); }
int vt_keep_unused(void) { return 6; }
#elif defined(VT_KEEP_INIT)
/* Its initialiser is its DT_INIT, named at link time (-init), with no
   constructor in its DT_INIT_ARRAY. */
#include <stdio.h>
void vt_keep_announce(void) { puts("init function"); }
int vt_keep_unused(void) { return 6; }
#elif defined(VT_KEEP_STATE)
/* Kept for its thread-local, which the program uses; it holds a value the
   program sets and the reader below reads. */
__thread int vt_keep_state_tls = 1;
static int state;
void vt_keep_state_set(int value) { state = value; }
int vt_keep_state_get(void) { return state; }
#elif defined(VT_KEEP_STATE_READER)
int vt_keep_state_get(void);
int vt_keep_state_read(void) { return vt_keep_state_get(); }
#elif defined(VT_KEEP_BIG_STATIC_TLS)
/* More initial-exec TLS than the room a library opened later may find. */
static __thread char block[8192] __attribute__((tls_model("initial-exec")));
int vt_keep_big_static_tls(int i) {
  block[i] = (char)i;
  return block[i] + 1;
}
#elif defined(VT_KEEP_BIG_STATIC_TLS_NEEDER)
int vt_keep_big_static_tls(int i);
int vt_keep_big_static_tls_needer(void) { return vt_keep_big_static_tls(41); }
#elif defined(VT_KEEP_CONSTRUCTOR_NEEDER)
/* Needs the constructor's library, and uses none of its names. */
int vt_keep_constructor_needer(void) { return 4; }
#elif defined(VT_KEEP_COUNTER)
static int counter;
void vt_keep_counter_set(int value) { counter = value; }
int vt_keep_counter_get(void) { return counter; }
#elif defined(VT_KEEP_COUNTER_READER)
int vt_keep_counter_get(void);
int vt_keep_counter_read(void) { return vt_keep_counter_get(); }
#elif defined(VT_KEEP_MATH)
/* Takes cbrt from libm without needing libm: the program's need brings it
   into the program's scope. */
double cbrt(double);
int vt_keep_math(int x) { return (int)cbrt((double)x); }
#elif defined(VT_KEEP_PROTECTED_FUNCTION)
/* Its own references to the function bind to itself, through no
   relocation: it compares what it is given with that address. */
__attribute__((visibility("protected"))) int vt_keep_protected(void) { return 1; }
int vt_keep_is_protected(int (*function)(void)) { return function == vt_keep_protected; }
#elif defined(VT_KEEP_FILTER)
/* An auxiliary filter: the dynamic linker takes the filtee's definition
   where there is one. */
int vt_keep_filtered(void) { return 1; }
#elif defined(VT_KEEP_FILTEE)
int vt_keep_filtered(void) { return 2; }
#elif defined(VT_KEEP_NOOPEN)
/* Linked -z nodlopen: the dynamic linker loads it at start-up only. */
int vt_keep_noopen(void) { return 3; }
#elif defined(VT_KEEP_NOOPEN_NEEDER)
int vt_keep_noopen(void);
int vt_keep_noopen_needer(void) { return vt_keep_noopen() + 1; }
#elif defined(VT_KEEP_PROVIDER)
int vt_keep_provided(void) { return 9; }
#elif defined(VT_KEEP_BRINGER)
int vt_keep_bringer(void) { return 8; }
#elif defined(VT_KEEP_UNDERLINKED)
/* Uses a name of the provider's without needing the provider: the
   bringer's need puts it in the program's scope. */
int vt_keep_provided(void);
int vt_keep_underlinked(void) { return vt_keep_provided(); }
#elif defined(VT_KEEP_BOTH)
/* Needs the underlinked library and its provider, and calls both. */
int vt_keep_underlinked(void);
int vt_keep_provided(void);
int vt_keep_both(void) { return vt_keep_underlinked() * 10 + vt_keep_provided(); }
#elif defined(VT_KEEP_CALLBACK)
/* Calls a function that the program defines: in isolation the program is
   not in the namespace. */
int vt_keep_callback(void);
int vt_keep_calls_back(void) { return vt_keep_callback() + 1; }
#elif defined(VT_KEEP_HOOKED)
/* Calls its own export, which the program defines as well and wins. */
int vt_keep_hook(void) { return 1; }
int vt_keep_hooked(void) { return vt_keep_hook() * 10; }
#elif defined(VT_KEEP_CLASH_FIRST)
/* Earlier in the scope than the library below, which defines the same name
   and calls it: that call comes here, as linked directly. */
int vt_keep_clash(void) { return 1; }
#elif defined(VT_KEEP_CLASH_NEEDER)
int vt_keep_clash_needer(void) { return 3; }
#elif defined(VT_KEEP_CLASH_LATER)
int vt_keep_clash(void) { return 2; }
int vt_keep_clash_later(void) { return vt_keep_clash() * 10; }
#elif defined(VT_KEEP_CLASH_BRINGER)
int vt_keep_clash_later(void);
int vt_keep_clash_bringer(void) { return vt_keep_clash_later(); }
#elif defined(VT_KEEP_SECOND)
int vt_keep_shared_name(void) { return 2; }
int vt_keep_second(void) { return 2; }
#endif
