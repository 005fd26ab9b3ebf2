/* A program that uses what one of the keep fixtures offers. */
#include <stdio.h>

#if defined(VT_KEEP_TLS)
/* Naming the thread-local itself, not a function that reads it, is what gets the library kept. */
extern __thread int vt_keep_tls;
int main(void) {
  printf("tls %d\n", vt_keep_tls);
  return 0;
}
#elif defined(VT_KEEP_PRIVATE)
extern int *vt_keep_pointer;
int vt_keep_count(void);
int main(void) {
  printf("pointer %d, count %d\n", *vt_keep_pointer, vt_keep_count());
  return 0;
}
#elif defined(VT_KEEP_STATIC_TLS)
int vt_keep_static_tls(void);
int main(void) {
  printf("static tls %d\n", vt_keep_static_tls());
  return 0;
}
#elif defined(VT_KEEP_RENAMED)
int vt_keep_renamed(void);
int main(void) {
  printf("renamed %d\n", vt_keep_renamed());
  return 0;
}
#elif defined(VT_KEEP_CONSTRUCTOR)
/* Calls into no library, so any line printed before "main" comes from start-up code, as the
   constructor and init function cases expect. */
int main(void) {
  puts("main");
  return 0;
}
#elif defined(VT_KEEP_INTERPOSE)
int vt_keep_shared_name(void);
int vt_keep_first(void);
int vt_keep_second(void);
int main(void) {
  printf("shared %d, first %d, second %d\n", vt_keep_shared_name(), vt_keep_first(), vt_keep_second());
  return 0;
}
#elif defined(VT_KEEP_UNDERLINKED)
int vt_keep_bringer(void);
int vt_keep_underlinked(void);
int main(void) {
  printf("bringer %d, underlinked %d\n", vt_keep_bringer(), vt_keep_underlinked());
  return 0;
}
#elif defined(VT_KEEP_CALLBACK)
/* Defined in the program for the library to call: a namespace of the library's own would not hold
   it. With 6 returned here, the case expects "calls back 7". */
int vt_keep_callback(void) { return 6; }
int vt_keep_calls_back(void);
int main(void) {
  printf("calls back %d\n", vt_keep_calls_back());
  return 0;
}
#elif defined(VT_KEEP_HOOKED)
int vt_keep_hook(void) { return 2; }
int vt_keep_hooked(void);
int main(void) {
  printf("hooked %d\n", vt_keep_hooked());
  return 0;
}
#elif defined(VT_KEEP_CLASH)
int vt_keep_clash_needer(void);
int vt_keep_clash_bringer(void);
int main(void) {
  printf("needer %d, clash %d\n", vt_keep_clash_needer(), vt_keep_clash_bringer());
  return 0;
}
#elif defined(VT_KEEP_STATE)
extern __thread int vt_keep_state_tls;
void vt_keep_state_set(int value);
int vt_keep_state_read(void);
int main(void) {
  /* Set before the read below: a second copy of the library would have a state of its own and not
     show this 5. */
  vt_keep_state_set(5);
  printf("tls %d, state %d\n", vt_keep_state_tls, vt_keep_state_read());
  return 0;
}
#elif defined(VT_KEEP_BIG_STATIC_TLS)
int vt_keep_big_static_tls_needer(void);
int main(void) {
  printf("static tls %d\n", vt_keep_big_static_tls_needer());
  return 0;
}
#elif defined(VT_KEEP_CONSTRUCTOR_NEEDER)
int vt_keep_constructor_needer(void);
int main(void) {
  /* Printed before the first call, so the output tells a constructor run at start-up from one run
     when that call opens the library. */
  puts("main");
  printf("needer %d\n", vt_keep_constructor_needer());
  return 0;
}
#elif defined(VT_KEEP_COUNTER)
#include <string.h>
void vt_keep_counter_set(int value);
int vt_keep_counter_get(void);
int vt_keep_counter_read(void);
/* "read" reads the counter through the reader; anything else directly. */
int main(int argc, char **argv) {
  /* Set in both modes, but only "read" calls the reader. A run with "get" leaves the reader's shim
     unopened, and a later "read" prints 5 only if both share one copy. */
  vt_keep_counter_set(5);
  if (argc > 1 && strcmp(argv[1], "read") == 0) {
    printf("read %d\n", vt_keep_counter_read());
  } else {
    printf("get %d\n", vt_keep_counter_get());
  }
  return 0;
}
#elif defined(VT_KEEP_MATH)
#include <math.h>
int vt_keep_math(int x);
int main(int argc, char **argv) {
  (void)argv;
  /* Without arguments argc is 1, so floor(2.5) gives 2; a value known only at run time keeps the
     compiler from folding the result into a constant. */
  printf("math %d %d\n", vt_keep_math(27), (int)floor(argc * 2.5));
  return 0;
}
#elif defined(VT_KEEP_PROTECTED_FUNCTION)
int vt_keep_protected(void);
int vt_keep_is_protected(int (*function)(void));
int main(void) {
  /* The address is taken here, in the program: a shim's stub would give another than the library's
     own, and the case expects 1. */
  printf("same address %d\n", vt_keep_is_protected(vt_keep_protected));
  return 0;
}
#elif defined(VT_KEEP_FILTER)
int vt_keep_filtered(void);
int main(void) {
  printf("filtered %d\n", vt_keep_filtered());
  return 0;
}
#elif defined(VT_KEEP_NOOPEN)
int vt_keep_noopen_needer(void);
int main(void) {
  printf("noopen %d\n", vt_keep_noopen_needer());
  return 0;
}
#elif defined(VT_KEEP_BOTH)
int vt_keep_both(void);
int main(void) {
  printf("both %d\n", vt_keep_both());
  return 0;
}
#endif
