/* The program's side of the seed's table: the functions this object binds
   to, which are the program's (its C library's, or an interposer's such as
   a memory checker's, exactly as the program itself binds them). Written in
   C, whose headers declare these names as the C library defines them. */
#define _GNU_SOURCE
#include "seed_filling.h"

#include <grp.h>
#include <stdarg.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <threads.h>
#include <wchar.h>
#include <unistd.h>

/* Exported by the C library, declared by none of its headers. */
extern void *__libc_malloc(size_t);
extern void __libc_free(void *);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void *__libc_valloc(size_t);
extern void *__libc_pvalloc(size_t);
extern int __pthread_key_create(pthread_key_t *, void (*)(void *));
extern int __cxa_thread_atexit_impl(void (*)(void *), void *, void *);
extern int __register_atfork(void (*)(void), void (*)(void), void (*)(void), void *);
extern int __cxa_at_quick_exit(void (*)(void), void *);
extern int __vfprintf_chk(FILE *, int, const char *, va_list);

/* mallinfo is deprecated, but a library that still calls it must read the
   heap it allocates from. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define VT_PROGRAM_FUNCTION(name) (vek_talvo_seed_function) & name,
static const vek_talvo_seed_function programFunctions[] = {
    VEK_TALVO_SEED_FORWARDS(VT_PROGRAM_FUNCTION)};
#undef VT_PROGRAM_FUNCTION
#pragma GCC diagnostic pop

_Static_assert(sizeof programFunctions / sizeof programFunctions[0] ==
                   vek_talvo_seed_forward_count,
               "one program function for each of the seed's slots");

void vek_talvo_fill_seed(struct vek_talvo_seed_table *table) {
  for (int i = 0; i < vek_talvo_seed_forward_count; ++i) {
    table->forward[i] = programFunctions[i];
  }
  table->create = &pthread_create;
  table->allocate = &malloc;
  table->release = &free;
  table->register_atfork = &__register_atfork;
  table->namespace_uselocale = NULL;
  /* Until the loader knows the namespace's C library, every stream is the
     program's. */
#define VT_PROGRAM_STREAM_CALL(type, name, parameters) table->streams.program.name = &name;
  VEK_TALVO_SEED_STREAM_CALLS(VT_PROGRAM_STREAM_CALL)
#undef VT_PROGRAM_STREAM_CALL
  table->streams.program_start = 0;
  table->streams.program_end = 0;
  const struct vek_talvo_seed_closers none = {0};
  table->streams.own = none;
}
