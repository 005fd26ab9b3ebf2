/* Preloaded into a benchmark child: notes when the loader calls dlmopen and
   dlsym, and works out, in microseconds, how long the isolated set-up
   spent on each thing the namespace shares with the program (given to the
   measured program by vt_step_clock_figures), cut where the loader's own
   calls mark the steps:

     seed      from opening the seed to opening the program's C library
               beside it (the seed's namespace id, its table's look-up and
               filling); the C library's own open, which the copy's open
               made before, is left out
     streams   from the copy's hook to the look-up of _IO_enable_locks (the
               standard streams and the locale, shared before these mends)
     locks     the stream locks turned on in the namespace, and the fork
               handlers for its list of streams
     slots     from the first thread-local locator's look-up to the
               look-up of on_exit (errno, h_errno, ctype, locale and environ
               slots, and the first pass over the namespace's objects)
     exit      from there to the target's open (the handler on the
               namespace's exit list that hands its exit to the program's)
     family    from the target's open to the caller's own open of it (the
               pass over the namespace's objects for what came in with the
               target: libm's errno, say)

   Only calls made from the loader count. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <time.h>

#define API __attribute__((visibility("default")))

static void *(*realDlmopen)(Lmid_t, const char *, int);
static void *(*realDlsym)(void *, const char *);
static double seedOpened, libcOpening, copyOpening, hookFound, createLooked, joinFound, locatorLooked,
    onExitLooked, targetOpening, targetOpened, reopening;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int fromLoader(const void *caller) {
  Dl_info info;
  return dladdr(caller, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, "libvek_talvo_loader") != NULL;
}

__attribute__((constructor)) static void findReal(void) {
  void *found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
  memcpy(&realDlsym, &found, sizeof found);
  found = realDlsym(RTLD_NEXT, "dlmopen");
  memcpy(&realDlmopen, &found, sizeof found);
}

API void *dlmopen(Lmid_t lmid, const char *path, int flags) {
  const double start = now();
  if (fromLoader(__builtin_return_address(0))) {
    if (strstr(path, "seed.so") != NULL) {
      seedOpened = start;
    } else if (strstr(path, "/libc.so.6") != NULL && libcOpening == 0) {
      libcOpening = start;
    } else if (strstr(path, "libvek_talvo_loader") != NULL) {
      copyOpening = start;
    } else if (targetOpening == 0 && hookFound != 0) {
      targetOpening = start;
      void *opened = realDlmopen(lmid, path, flags);
      targetOpened = now();
      return opened;
    } else if (reopening == 0 && targetOpened != 0) {
      reopening = start;
    }
  }
  return realDlmopen(lmid, path, flags);
}

API void *dlsym(void *handle, const char *name) {
  const int ours = fromLoader(__builtin_return_address(0));
  const double start = now();
  void *found = realDlsym(handle, name);
  if (ours) {
    if (strcmp(name, "vek_talvo_namespace_init") == 0) {
      hookFound = now();
    } else if (strcmp(name, "_IO_enable_locks") == 0 && createLooked == 0) {
      createLooked = start;
    } else if (strcmp(name, "__libc_single_threaded") == 0) {
      joinFound = now();
    } else if (strcmp(name, "__errno_location") == 0 && locatorLooked == 0) {
      locatorLooked = start;
    } else if (strcmp(name, "on_exit") == 0) {
      onExitLooked = start;
    }
  }
  return found;
}

/* The figures, for the measured program to print on its line. */
API int vt_step_clock_figures(double figures[6]) {
  if (seedOpened == 0 || targetOpening == 0 || onExitLooked == 0 || reopening == 0) {
    return 0;
  }
  figures[0] = (libcOpening != 0 ? libcOpening : copyOpening) - seedOpened;
  figures[1] = createLooked - hookFound;
  figures[2] = locatorLooked - joinFound;
  figures[3] = onExitLooked - locatorLooked;
  figures[4] = targetOpening - onExitLooked;
  figures[5] = reopening - targetOpened;
  return 1;
}
