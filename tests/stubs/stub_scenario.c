/* Calls the argument-passing fixture through its stubs, each call the
   stub's first unless a step says otherwise. Each argument is a step; each
   step prints one line.

     ints | doubles | variadic | struct | return | version | count | missing
                      call that function with known values
     m256 | m512      the vector functions (built with -mavx, -mavx512f)
     threads:N        N threads, released together, each make first calls
     load             vek_talvo_stubs_load(), and its error text
     handler:KIND     KIND substitute: the handler prints its arguments and
                      returns a function in place of the missing one;
                      KIND null: it prints them and returns NULL
     other:PATH       the loader's first call, with PATH, before any stub
     signal:ints      a SIGUSR1 handler that makes the first call of ints
                      (the signal is raised by a preloaded library)
     in-base          whether the fixture is in the program's own namespace
     opens            how often the run-time part opened the fixture and the
                      loader (vt_stub_race only, which wraps dlopen and
                      dlmopen at link time)
     ns               the namespace of the process's delay-loaded libraries */
#define _GNU_SOURCE
#include "abi.h"
#include "stub_report.h"
#include "vek_talvo_loader.h"
#include "vek_talvo_stubs.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *stub_m256(void);
const char *stub_m512(void);
const char *stub_aarch64(const char *step); /* a64:ints10|neon|hfa|registers|vector-pcs|sve */
const char *stub_ppc64el(const char *step); /* ppc:ints10|doubles14|vectors13|hfa|registers */
const char *stub_s390x(const char *step);   /* s390x:mixed|vectors|registers|vector-registers */
const char *stub_riscv64(const char *step); /* rv:registers|vectors */

static void say(const char *verb, const char *text) {
  printf("%s -> %s\n", verb, text);
  fflush(stdout);
}

static const char *ints(void) { return vt_abi_ints(1, -2, 3, -4, 5, -6, 7, -8); }
static const char *doubles(void) {
  return vt_abi_doubles(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5);
}
static const char *variadic(void) { return vt_abi_variadic(5, 1.25, 2.5, 3.75, 5.0, 6.25); }
static const char *structure(void) {
  struct vt_big big = {{10, 20, 30, 40, 50, 60, 70, 80}};
  return vt_abi_struct(1, 2, 3, 4, 5, 6, big);
}
static const char *returned(void) {
  static __thread char text[256];
  struct vt_big big = vt_abi_return_big(7);
  snprintf(text, sizeof text, "%lld %lld %lld %lld %lld %lld %lld %lld", (long long)big.word[0],
           (long long)big.word[1], (long long)big.word[2], (long long)big.word[3],
           (long long)big.word[4], (long long)big.word[5], (long long)big.word[6],
           (long long)big.word[7]);
  return text;
}

/* --- opens, counted -------------------------------------------------------- */

#ifdef VT_COUNT_OPENS
static int libraryOpens;
static int loaderOpens;
void *__real_dlopen(const char *file, int mode);
void *__real_dlmopen(Lmid_t lmid, const char *file, int mode);
static void countOpen(const char *file) {
  if (file != NULL && strstr(file, "libvt_abi") != NULL) {
    __atomic_add_fetch(&libraryOpens, 1, __ATOMIC_RELAXED);
  } else if (file != NULL && strstr(file, "libvek_talvo_loader") != NULL) {
    __atomic_add_fetch(&loaderOpens, 1, __ATOMIC_RELAXED);
  }
}
void *__wrap_dlopen(const char *file, int mode) {
  countOpen(file);
  return __real_dlopen(file, mode);
}
void *__wrap_dlmopen(Lmid_t lmid, const char *file, int mode) {
  countOpen(file);
  return __real_dlmopen(lmid, file, mode);
}
#endif

/* --- threads -------------------------------------------------------------- */

typedef const char *(*Call)(void);
static const Call calls[] = {ints, doubles, variadic, structure, returned};
static const char *const expected[] = {
    "1 -2 3 -4 5 -6 7 -8", "0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5", "1.25 2.5 3.75 5 6.25",
    "1 2 3 4 5 6 | 10 20 30 40 50 60 70 80", "7 14 21 28 35 42 49 56"};
enum { kCalls = sizeof calls / sizeof calls[0] };

static pthread_barrier_t barrier;
static int wrong;

static void *firstCalls(void *argument) {
  const int n = (int)(long)argument;
  pthread_barrier_wait(&barrier);
  /* Each thread starts with another function, so that first calls of the
     same and of different stubs meet. */
  for (int i = 0; i < kCalls; ++i) {
    const int which = (n + i) % kCalls;
    if (strcmp(calls[which](), expected[which]) != 0) {
      __atomic_add_fetch(&wrong, 1, __ATOMIC_RELAXED);
    }
  }
  (void)vt_abi_count();
  return NULL;
}

static void threads(int count) {
  pthread_t *ids = calloc((size_t)count, sizeof *ids);
  pthread_barrier_init(&barrier, NULL, (unsigned)count);
  for (int n = 0; n < count; ++n) {
    pthread_create(&ids[n], NULL, firstCalls, (void *)(long)n);
  }
  for (int n = 0; n < count; ++n) {
    pthread_join(ids[n], NULL);
  }
  pthread_barrier_destroy(&barrier);
  free(ids);
  char text[128];
  snprintf(text, sizeof text, "%d answers wrong, %d counted", wrong, vt_abi_count() - 1);
  say("threads", text);
}

/* --- failures ------------------------------------------------------------- */

static int substitute(void) { return -1; }

static void *substituting(const char *library, const char *symbol, const char *reason) {
  printf("handler -> %s: %s: %s\n", library, symbol, reason);
  fflush(stdout);
  return (void *)(unsigned long)substitute;
}

static void *refusing(const char *library, const char *symbol, const char *reason) {
  printf("handler -> %s: %s: %s, no substitute\n", library, symbol, reason);
  fflush(stdout);
  return NULL;
}

static void firstCallFromAHandler(int signal) {
  (void)signal;
  say("handler", ints());
}

static const char *errnoName(int value) {
  switch (value) {
  case 0: return "0";
  case ENOENT: return "ENOENT";
  case EINVAL: return "EINVAL";
  case ENOSYS: return "ENOSYS";
  case ELOOP: return "ELOOP";
  default: return "other";
  }
}

static int mappedObject(struct dl_phdr_info *info, size_t size, void *found) {
  (void)size;
  if (strstr(info->dlpi_name, "libvt_abi.so.1") != NULL) {
    *(int *)found = 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  char text[4096];
  for (int i = 1; i < argc; ++i) {
    const char *step = argv[i];
    if (strcmp(step, "ints") == 0) say(step, ints());
    else if (strcmp(step, "doubles") == 0) say(step, doubles());
    else if (strcmp(step, "variadic") == 0) say(step, variadic());
    else if (strcmp(step, "struct") == 0) say(step, structure());
    else if (strcmp(step, "return") == 0) say(step, returned());
#if defined(__x86_64__)
    else if (strcmp(step, "m256") == 0) say(step, stub_m256());
    else if (strcmp(step, "m512") == 0) say(step, stub_m512());
#elif defined(__aarch64__)
    else if (strncmp(step, "a64:", 4) == 0) say(step, stub_aarch64(step + 4));
#elif defined(__powerpc64__)
    else if (strncmp(step, "ppc:", 4) == 0) say(step, stub_ppc64el(step + 4));
#elif defined(__s390x__)
    else if (strncmp(step, "s390x:", 6) == 0) say(step, stub_s390x(step + 6));
#elif defined(__riscv)
    else if (strncmp(step, "rv:", 3) == 0) say(step, stub_riscv64(step + 3));
#endif
    else if (strcmp(step, "version") == 0 || strcmp(step, "count") == 0 ||
             strcmp(step, "missing") == 0) {
      const int value = step[0] == 'v' ? vt_abi_version()
                        : step[0] == 'c' ? vt_abi_count()
                                         : vt_abi_missing_later();
      snprintf(text, sizeof text, "%d", value);
      say(step, text);
    } else if (strncmp(step, "threads:", 8) == 0) {
      threads(atoi(step + 8));
    } else if (strcmp(step, "load") == 0) {
      const int result = vek_talvo_stubs_load();
      const char *error = vek_talvo_stubs_error();
      snprintf(text, sizeof text, "%s%s%s", errnoName(result), error ? ": " : "", error ? error : "");
      say(step, text);
    } else if (strcmp(step, "handler:substitute") == 0) {
      say(step, vek_talvo_stubs_set_failure_handler(substituting) == NULL ? "set" : "replaced");
    } else if (strcmp(step, "handler:null") == 0) {
      say(step, vek_talvo_stubs_set_failure_handler(refusing) == NULL ? "set" : "replaced");
    } else if (strcmp(step, "signal:ints") == 0) {
      signal(SIGUSR1, firstCallFromAHandler);
      say(step, "set");
    } else if (strncmp(step, "other:", 6) == 0) {
      void *handle = vek_talvo_stub_dlopen(step + 6);
      say("other", handle != NULL ? "opened" : "not opened");
#ifdef VT_COUNT_OPENS
    } else if (strcmp(step, "opens") == 0) {
      snprintf(text, sizeof text, "the library %d, the loader %d",
               __atomic_load_n(&libraryOpens, __ATOMIC_RELAXED),
               __atomic_load_n(&loaderOpens, __ATOMIC_RELAXED));
      say(step, text);
#endif
    } else if (strcmp(step, "in-base") == 0) {
      int found = 0;
      dl_iterate_phdr(mappedObject, &found);
      say(step, found ? "yes" : "no");
    } else if (strcmp(step, "ns") == 0) {
      const Lmid_t lmid = vt_delay_load_namespace();
      const int holds = lmid >= 0 && dlmopen(lmid, "libvt_abi.so.1", RTLD_LAZY | RTLD_NOLOAD) != NULL;
      snprintf(text, sizeof text, "%s%s", lmid < 0 ? "none" : lmid == 0 ? "base" : "isolated",
               holds ? "" : ", without the library");
      say(step, text);
    } else {
      fprintf(stderr, "unknown step: %s\n", step);
      return 2;
    }
  }
  return 0;
}
