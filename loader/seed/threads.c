/* The seed's table, and the exports that do more than jump: threads
   that the namespace's code starts are started by the program's C library,
   so that the program's keys, destructors and thread list cover them, and
   old-style fork handlers go to the program's list. */
#include "seed_table.h"

#include <errno.h>
#include <threads.h>

/* Hidden, so the forwards reach it without a relocation; exported under its
   public name for the loader, which fills it. */
__attribute__((visibility("hidden"))) struct vek_talvo_seed_table vt_seed_slots;
extern struct vek_talvo_seed_table vek_talvo_seed_table
    __attribute__((alias("vt_seed_slots"), visibility("default")));

struct start {
  void *(*routine)(void *);
  void *argument;
};

/* The new thread's first code, in the program's thread: fill the namespace
   C library's per-thread caches, then run what the library asked for. */
static void *begin(void *given) {
  const struct start start = *(struct start *)given;
  vt_seed_slots.release(given);
  const locale_t current = vt_seed_slots.namespace_uselocale(NULL);
  (void)vt_seed_slots.namespace_uselocale(current);
  return start.routine(start.argument);
}

__attribute__((visibility("default"))) int pthread_create(pthread_t *thread,
                                                          const pthread_attr_t *attributes,
                                                          void *(*routine)(void *),
                                                          void *argument) {
  if (vt_seed_slots.namespace_uselocale == NULL) {
    /* The namespace shares the program's thread-local state: nothing to
       prepare. */
    return vt_seed_slots.create(thread, attributes, routine, argument);
  }
  struct start *start = vt_seed_slots.allocate(sizeof *start);
  if (start == NULL) {
    return EAGAIN;
  }
  start->routine = routine;
  start->argument = argument;
  const int result = vt_seed_slots.create(thread, attributes, begin, start);
  if (result != 0) {
    vt_seed_slots.release(start);
  }
  return result;
}

/* C11 threads, likewise: the C library's own thrd_create would start them
   itself. */
struct start_c11 {
  thrd_start_t routine;
  void *argument;
};

static int begin_c11(void *given) {
  const struct start_c11 start = *(struct start_c11 *)given;
  vt_seed_slots.release(given);
  const locale_t current = vt_seed_slots.namespace_uselocale(NULL);
  (void)vt_seed_slots.namespace_uselocale(current);
  return start.routine(start.argument);
}

__attribute__((visibility("default"))) int thrd_create(thrd_t *thread, thrd_start_t routine,
                                                       void *argument) {
  if (vt_seed_slots.namespace_uselocale == NULL) {
    return vt_seed_slots.create_c11(thread, routine, argument);
  }
  struct start_c11 *start = vt_seed_slots.allocate(sizeof *start);
  if (start == NULL) {
    return thrd_nomem;
  }
  start->routine = routine;
  start->argument = argument;
  const int result = vt_seed_slots.create_c11(thread, begin_c11, start);
  if (result != thrd_success) {
    vt_seed_slots.release(start);
  }
  return result;
}

/* Objects built against the C library's first version call this name; newer
   ones carry their own copy, which calls __register_atfork with their own
   handle. Handlers registered here belong to no object, as the C library's
   own export of this name registers them. */
__attribute__((visibility("default"))) int pthread_atfork(void (*prepare)(void),
                                                          void (*parent)(void),
                                                          void (*child)(void)) {
  return vt_seed_slots.register_atfork(prepare, parent, child, NULL);
}
