/* A library whose exported objects hold every kind of reference a shim
   writes again (a function of its own, by name and by address; another
   library's function, and a weak one to nothing; its own data, by name and by
   address), objects that
   cannot be served (a pointer into its private writable data, a reference
   to such an object, a thread-local), two versions of one object, and one that its
   constructor sets. */
#include <stdlib.h>

#define VT_API __attribute__((visibility("default")))

VT_API int vt_data_counter = 7;
VT_API const char vt_data_text[16] = "talvo";
VT_API int vt_data_zeros[32];
VT_API const int vt_data_table[4] = {10, 20, 30, 40};
VT_API int vt_data_started = 1;
/* One copy in the whole process, as C++ keeps its inline variables. */
VT_API int vt_data_unique = 5;
__asm__(".type vt_data_unique, @gnu_unique_object");

VT_API int vt_data_answer(void) { return 42; }

/* The library's own names for its exports, which bind to themselves. */
extern int vt_data_answer_here(void) __attribute__((alias("vt_data_answer"), visibility("hidden")));
extern int vt_data_counter_here __attribute__((alias("vt_data_counter"), visibility("hidden")));

VT_API int (*vt_data_by_name)(void) = vt_data_answer;
VT_API int (*const vt_data_by_address)(void) = vt_data_answer_here;
VT_API void (*vt_data_release)(void *) = free;
/* A weak reference to a function no library defines. */
extern void vt_data_absent(void) __attribute__((weak));
VT_API void (*vt_data_weak)(void) = vt_data_absent;
VT_API const int *vt_data_second = &vt_data_table[1];
VT_API int *const vt_data_counter_address = &vt_data_counter_here;

static char secret[] = "private";
VT_API char *vt_data_private = secret;
VT_API char **vt_data_via_private = &vt_data_private;
VT_API __thread int vt_data_tls = 3;

VT_API int vt_data_old = 1;
VT_API int vt_data_new = 2;
__asm__(".symver vt_data_old, vt_data_versioned@V_1");
__asm__(".symver vt_data_new, vt_data_versioned@@V_2");

__attribute__((constructor)) static void start(void) { vt_data_started = 2; }

/* What the library itself sees. */
VT_API int *vt_data_counter_seen(void) { return &vt_data_counter; }
VT_API int vt_data_counter_value(void) { return vt_data_counter; }
VT_API void vt_data_counter_set(int value) { vt_data_counter = value; }
/* Whether the function that its object holds is the one it names itself. */
VT_API int vt_data_by_name_is_answer(void) { return vt_data_by_name == vt_data_answer; }
