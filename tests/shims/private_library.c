/* A library whose exported objects point into what it keeps private: its
   read-only data (a string, a table of pointers that is itself relocated),
   its functions, and its writable data. Built again with VT_OTHER_BUILD,
   where the private functions lie elsewhere and answer otherwise, and
   without a build-id. */
#include <stddef.h>

#ifdef VT_OTHER_BUILD
/* Comes first, so that the private functions lie further on. */
int vt_private_other(int x) {
  int sum = 0;
  for (int i = 0; i < x; ++i) {
    sum += i * i ^ x;
  }
  return sum;
}
#define VT_FACTOR 3
#else
#define VT_FACTOR 2
#endif

static int twice(int x) { return VT_FACTOR * x; }
static int plus_one(int x) { return x + 1; }

struct vt_inner {
  int (*apply)(int);
  const char *text;
};
struct vt_outer {
  const struct vt_inner *inner;
  const char *const *words;
};

static const struct vt_inner inner = {plus_one, "inner text"};
static const char *const words[] = {"one", "two", "three", NULL};
static int counter = 7;

/* Points into the private read-only strings. */
const char *vt_private_name = "talvo";
/* Points to a private function. */
int (*vt_private_function)(int) = twice;
/* Read-only after relocation, pointing into private data that is itself
   relocated: a private function and strings again. */
const struct vt_outer vt_private_outer = {&inner, words};
/* Points into the private writable data: cannot be served. */
int *vt_private_writable = &counter;

const char *vt_private_read_name(void) { return vt_private_name; }
int vt_private_call(int x) { return vt_private_function(x); }
int vt_private_count(void) { return ++*vt_private_writable; }
