/* The table through which the seed's exports reach the program's C library.
   The seed defines it; the loader fills it after opening the seed and
   before anything else enters the namespace. */
#pragma once

#include "seed_forwards.h"

#include <locale.h>
#include <pthread.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vek_talvo_seed_function)(void);

/* Each forward's index in the table, as vek_talvo_seed_slot_NAME. */
#define VEK_TALVO_SEED_INDEX(name) vek_talvo_seed_slot_##name,
enum { VEK_TALVO_SEED_FORWARDS(VEK_TALVO_SEED_INDEX) };
#undef VEK_TALVO_SEED_INDEX

/* The functions that take a stream which either C library may have made:
   those that close it, which only the C library that made it may do, and
   the commonest of those that reach its functions, which the C library that
   made it runs fastest (each call of another C library's stream functions
   from the namespace's C library passes its check of a foreign stream,
   which looks symbols up under the dynamic loader's lock). Each entry is
   F(return type, name, parameters). */
#define VEK_TALVO_SEED_STREAM_CALLS(F)                                                            \
  F(int, fclose, (FILE *))                                                                        \
  F(int, fflush, (FILE *))                                                                        \
  F(int, pclose, (FILE *))                                                                        \
  F(FILE *, freopen, (const char *, const char *, FILE *))                                        \
  F(FILE *, freopen64, (const char *, const char *, FILE *))                                      \
  F(size_t, fwrite, (const void *, size_t, size_t, FILE *))                                       \
  F(int, fputs, (const char *, FILE *))                                                           \
  F(int, fputc, (int, FILE *))                                                                    \
  F(int, putc, (int, FILE *))                                                                     \
  F(int, vfprintf, (FILE *, const char *, va_list))                                               \
  F(int, __vfprintf_chk, (FILE *, int, const char *, va_list))                                    \
  F(size_t, fread, (void *, size_t, size_t, FILE *))                                              \
  F(char *, fgets, (char *, int, FILE *))                                                         \
  F(int, fgetc, (FILE *))                                                                         \
  F(int, getc, (FILE *))

#define VEK_TALVO_SEED_STREAM_MEMBER(type, name, parameters) type(*name) parameters;
struct vek_talvo_seed_closers {
  VEK_TALVO_SEED_STREAM_CALLS(VEK_TALVO_SEED_STREAM_MEMBER)
};
#undef VEK_TALVO_SEED_STREAM_MEMBER

/* Whose a stream is, by where its table of functions lies: in the program's
   C library's mapping, [program_start, program_end), or elsewhere. */
struct vek_talvo_seed_streams {
  uintptr_t program_start;
  uintptr_t program_end;
  struct vek_talvo_seed_closers program;
  /* Null until the loader has found them: until then every stream is the
     program's, as nothing of the namespace's has yet opened one. */
  struct vek_talvo_seed_closers own;
};

struct dl_phdr_info;

/* How the seed carries out a dlopen or dlmopen of the namespace's code: with
   this mode, and either by a jump that keeps the caller's own return address
   (glibc picks the caller's namespace and search path by it), or from the
   seed, which then has the opened objects share the program's thread state. */
struct vek_talvo_seed_open_plan {
  long mode;
  long from_seed;
};

#define VEK_TALVO_SEED_COUNT_ONE(name) +1
enum { vek_talvo_seed_forward_count = 0 VEK_TALVO_SEED_FORWARDS(VEK_TALVO_SEED_COUNT_ONE) };
#undef VEK_TALVO_SEED_COUNT_ONE

struct vek_talvo_seed_table {
  /* First, at offset 8 * index: the assembler forwards jump through these. */
  vek_talvo_seed_function forward[vek_talvo_seed_forward_count];
  /* Next, at offset 8 * vek_talvo_seed_forward_count, where the assembler's
     dlopen and dlmopen jump through them: the namespace C library's own. */
  void *(*namespace_dlopen)(const char *, int);
  void *(*namespace_dlmopen)(long, const char *, int);
  /* The loader's decision for one open, and what it does after one made
     from the seed; null until the loader knows the namespace. */
  struct vek_talvo_seed_open_plan (*plan_open)(const char *file, int mode, const void *caller,
                                               int dlmopen, long lmid);
  void (*share_opened)(void);
  /* The program's dl_iterate_phdr, which the seed calls so that it lists
     the objects of the seed's namespace. */
  int (*iterate_objects)(int (*)(struct dl_phdr_info *, size_t, void *), void *);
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
  struct vek_talvo_seed_streams streams;
};

/* The objects of the seed's namespace, each given to `callback` while no
   object can be opened or closed, as dl_iterate_phdr does. */
typedef int (*vek_talvo_seed_objects)(int (*callback)(struct dl_phdr_info *, size_t, void *),
                                      void *data);
#define VEK_TALVO_SEED_OBJECTS "vt_seed_each_object"

/* The name the loader looks the table up by. */
#define VEK_TALVO_SEED_TABLE "vek_talvo_seed_table"

#ifdef __cplusplus
}
#endif
