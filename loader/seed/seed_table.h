/* The table through which the seed's exports reach the program's C library.
   The seed defines it; the loader fills it after opening the seed and
   before anything else enters the namespace. */
#pragma once

#include "seed_forwards.h"

#include <locale.h>
#include <pthread.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vek_talvo_seed_function)(void);

#define VEK_TALVO_SEED_COUNT_ONE(name) +1
enum { vek_talvo_seed_forward_count = 0 VEK_TALVO_SEED_FORWARDS(VEK_TALVO_SEED_COUNT_ONE) };
#undef VEK_TALVO_SEED_COUNT_ONE

struct vek_talvo_seed_table {
  /* First, at offset 8 * index: the assembler forwards jump through these. */
  vek_talvo_seed_function forward[vek_talvo_seed_forward_count];
  /* What the seed's own pthread_create uses. */
  int (*create)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  /* thrd_create's: thrd_t is pthread_t, a thread's start returns int. */
  int (*create_c11)(pthread_t *, int (*)(void *), void *);
  void *(*allocate)(size_t);
  void (*release)(void *);
  int (*register_atfork)(void (*)(void), void (*)(void), void (*)(void), void *);
  /* Set only when the namespace's C library keeps thread-local state of its
     own: its uselocale, run on each thread the namespace starts so that the
     thread's ctype caches are filled before the library's code runs. */
  locale_t (*namespace_uselocale)(locale_t);
};

/* The name the loader looks the table up by. */
#define VEK_TALVO_SEED_TABLE "vek_talvo_seed_table"

#ifdef __cplusplus
}
#endif
