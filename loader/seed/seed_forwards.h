/* The functions an isolated namespace takes from the program's C library,
   in the order of their slots in the seed's table. Shared by the seed's
   assembler forwards and by the loader that fills the slots, so the two
   cannot disagree on an index. Each entry is F(name). */
#pragma once

/* One heap: everything that allocates or frees, or reports on the heap. */
#define VEK_TALVO_SEED_HEAP(F)                                                                    \
  F(malloc) F(free) F(calloc) F(realloc) F(reallocarray) F(memalign) F(posix_memalign)             \
  F(aligned_alloc) F(valloc) F(pvalloc) F(malloc_usable_size) F(mallopt) F(malloc_trim)            \
  F(mallinfo) F(mallinfo2) F(malloc_stats) F(malloc_info) F(__libc_malloc) F(__libc_free)          \
  F(__libc_calloc) F(__libc_realloc) F(__libc_memalign) F(__libc_valloc) F(__libc_pvalloc)

/* One set of thread keys, read and written where they were made, and one
   list of thread-exit destructors. */
#define VEK_TALVO_SEED_KEYS(F)                                                                    \
  F(pthread_key_create) F(__pthread_key_create) F(pthread_key_delete) F(pthread_getspecific)      \
  F(pthread_setspecific) F(tss_create) F(tss_delete) F(tss_get) F(tss_set)                        \
  F(__cxa_thread_atexit_impl)

/* Fork handlers that the program's fork runs, and id changes that the
   program's C library spreads to every thread. (pthread_atfork itself is
   in C, in threads.c: the C library exports it for old binaries only.) */
#define VEK_TALVO_SEED_PROCESS(F)                                                                 \
  F(__register_atfork) F(setuid) F(setgid) F(seteuid) F(setegid) F(setreuid)    \
  F(setregid) F(setresuid) F(setresgid) F(setgroups)

/* One environment. */
#define VEK_TALVO_SEED_ENVIRONMENT(F) F(setenv) F(unsetenv) F(putenv) F(clearenv)

/* One end of the process: a library that calls exit runs the program's exit
   handlers, flushes its streams and ends its objects, as it would linked
   directly; quick_exit runs the handlers registered for it on either side. */
#define VEK_TALVO_SEED_EXIT(F) F(exit) F(quick_exit) F(__cxa_at_quick_exit)

/* One list of streams: every stream the namespace's code opens is the
   program's, which either side may then use and close (their closers, which
   must tell the two C libraries' streams apart, are in C, in streams.c).
   When the namespace's C library is another build, the loader points these
   slots at that C library's own. */
#define VEK_TALVO_SEED_STREAMS(F)                                                                 \
  F(fopen) F(fopen64) F(fdopen) F(tmpfile) F(tmpfile64) F(popen) F(fmemopen) F(open_memstream)     \
  F(open_wmemstream) F(fopencookie)

/* Threads that the C library starts on its own behalf, for timers that notify
   by a thread, message queues, asynchronous I/O and name look-ups: started
   by the program's C library, which then knows it has threads (its malloc
   locks), and runs their key and thread-exit destructors. Each family keeps
   its helper threads and its requests where they were made, so all of its
   functions go together. (thrd_create is in C, in threads.c.) */
#define VEK_TALVO_SEED_HELPER_THREADS(F)                                                          \
  F(timer_create) F(timer_delete) F(timer_settime) F(timer_gettime) F(timer_getoverrun)           \
  F(mq_notify) F(aio_read) F(aio_read64) F(aio_write) F(aio_write64) F(aio_fsync) F(aio_fsync64)  \
  F(aio_error) F(aio_error64) F(aio_return) F(aio_return64) F(aio_suspend) F(aio_suspend64)       \
  F(aio_cancel) F(aio_cancel64) F(lio_listio) F(lio_listio64) F(aio_init) F(getaddrinfo_a)        \
  F(gai_suspend) F(gai_error) F(gai_cancel)

/* One list of exit handlers, in the order they were registered on either
   side, as linked directly. An object's end (__cxa_finalize, which its
   destructor code calls when it is unloaded) runs its handlers from that
   list and removes its fork and quick_exit handlers from the program's
   lists, where they are. */
#define VEK_TALVO_SEED_EXIT_HANDLERS(F) F(__cxa_atexit) F(__cxa_finalize) F(on_exit)

/* One locale per thread: the namespace's C library reads the thread's
   locale where the program's does, so the locale objects it is given and
   the calls that change a thread's locale or the global one are the
   program's. A namespace whose C library keeps its thread state to itself
   has these slots pointed back at that C library's own functions. */
#define VEK_TALVO_SEED_LOCALE(F)                                                                  \
  F(setlocale) F(uselocale) F(__uselocale) F(newlocale) F(__newlocale) F(duplocale)               \
  F(__duplocale) F(freelocale) F(__freelocale)

#define VEK_TALVO_SEED_FORWARDS(F)                                                                \
  VEK_TALVO_SEED_HEAP(F) VEK_TALVO_SEED_KEYS(F) VEK_TALVO_SEED_PROCESS(F)                         \
  VEK_TALVO_SEED_ENVIRONMENT(F) VEK_TALVO_SEED_EXIT(F) VEK_TALVO_SEED_STREAMS(F)                  \
  VEK_TALVO_SEED_HELPER_THREADS(F) VEK_TALVO_SEED_EXIT_HANDLERS(F) VEK_TALVO_SEED_LOCALE(F)
