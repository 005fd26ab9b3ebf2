/*
 * Interposes the dynamic-loader calls that the loader makes, for tests.
 * Preloaded with LD_PRELOAD, it forwards every call to the real function and:
 *
 *   VT_SEAM_TRACE=FILE   appends one line per call made from the loader:
 *                        "dlopen PATH 0x2 -> h1", "dlclose h1 -> 0", ...
 *                        Handles are numbered in order of appearance.
 *   VT_SEAM_FAIL=F:N,... makes the N-th call of F from the loader fail for
 *                        real, by asking the real loader for something that
 *                        does not exist; dlerror then holds a genuine reason.
 *                        The failed call leaves errno at EXDEV, so that a
 *                        test sees whether the loader kept it.
 *                        For dlsym, N may be a name instead: the look-up of
 *                        that name fails (how many look-ups come before it
 *                        depends on what the process's objects define).
 *
 * It also counts the loader's look-ups of objects by address
 * (_dl_find_object), one per object that a walk of the namespace's objects
 * visits, without tracing them: vt_seam_loader_finds() returns the count.
 *
 * Only calls whose caller lies in the loader are traced or failed. Because
 * the seam is the real functions' caller, a name without a slash is no
 * longer searched along the loader's RUNPATH: cases under the seam use
 * absolute paths.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SEAM_API __attribute__((visibility("default")))
#define MISSING_OBJECT "/nonexistent/vt-seam-fault.so"

enum { kMaxHandles = 64, kFunctions = 6 };
static const char *const functionNames[kFunctions] = {
    "dlopen", "dlmopen", "dlclose", "dlinfo", "dladdr", "dlsym"};
enum Function { kDlopen, kDlmopen, kDlclose, kDlinfo, kDladdr, kDlsym };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static void *handles[kMaxHandles];
static int handleCount;
static int calls[kFunctions];

static void *(*realDlopen)(const char *, int);
static void *(*realDlmopen)(Lmid_t, const char *, int);
static int (*realDlclose)(void *);
static int (*realDlinfo)(void *, int, void *);
static int (*realDladdr)(const void *, Dl_info *);
static void *(*realDlsym)(void *, const char *);
static int (*realFindObject)(void *, struct dl_find_object *);
static unsigned long loaderFinds;

/* ISO C has no cast from an object pointer to a function pointer. */
#define LOOKUP(function, address)                                                                  \
  do {                                                                                             \
    void *found_ = (address);                                                                      \
    memcpy(&(function), &found_, sizeof found_);                                                   \
  } while (0)

__attribute__((constructor)) static void seamInit(void) {
  /* dlsym is the one function that cannot look itself up through itself. */
  LOOKUP(realDlsym, dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
  if (realDlsym == NULL) {
    LOOKUP(realDlsym, dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
  }
  LOOKUP(realDlopen, realDlsym(RTLD_NEXT, "dlopen"));
  LOOKUP(realDlmopen, realDlsym(RTLD_NEXT, "dlmopen"));
  LOOKUP(realDlclose, realDlsym(RTLD_NEXT, "dlclose"));
  LOOKUP(realDlinfo, realDlsym(RTLD_NEXT, "dlinfo"));
  LOOKUP(realDladdr, realDlsym(RTLD_NEXT, "dladdr"));
  LOOKUP(realFindObject, realDlsym(RTLD_NEXT, "_dl_find_object"));
}

static int fromLoader(const void *caller) {
  Dl_info info;
  return realDladdr(caller, &info) != 0 && info.dli_fname != NULL &&
         strstr(info.dli_fname, "libvek_talvo_loader") != NULL;
}

/* Counts the call and says whether it is the one to fail. */
static int shouldFailFor(enum Function f, const char *symbol) {
  pthread_mutex_lock(&lock);
  int n = ++calls[f];
  pthread_mutex_unlock(&lock);
  const char *spec = getenv("VT_SEAM_FAIL");
  if (spec == NULL) {
    return 0;
  }
  size_t nameLength = strlen(functionNames[f]);
  for (const char *p = spec; p != NULL && *p != '\0';) {
    if (strncmp(p, functionNames[f], nameLength) == 0 && p[nameLength] == ':') {
      const char *what = p + nameLength + 1;
      const size_t length = strcspn(what, ",");
      if (what[0] >= '0' && what[0] <= '9' ? atoi(what) == n
                                           : symbol != NULL && strlen(symbol) == length &&
                                                 strncmp(what, symbol, length) == 0) {
        return 1;
      }
    }
    p = strchr(p, ',');
    if (p != NULL) {
      ++p;
    }
  }
  return 0;
}

static int shouldFail(enum Function f) { return shouldFailFor(f, NULL); }

/* Callers hold the lock. */
static const char *handleName(void *handle, char *buffer, size_t size) {
  if (handle == NULL) {
    return "null";
  }
  int i = 0;
  while (i < handleCount && handles[i] != handle) {
    ++i;
  }
  if (i == handleCount && handleCount < kMaxHandles) {
    handles[handleCount++] = handle;
  }
  snprintf(buffer, size, "h%d", i + 1);
  return buffer;
}

static void trace(const char *format, ...) {
  const char *file = getenv("VT_SEAM_TRACE");
  if (file == NULL) {
    return;
  }
  char line[4096];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0) {
    return;
  }
  if ((size_t)length >= sizeof line) {
    length = sizeof line - 1;
  }
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = write(fd, line, (size_t)length);
    (void)ignored;
    close(fd);
  }
}

SEAM_API void *dlopen(const char *file, int mode) {
  const void *caller = __builtin_return_address(0);
  if (!fromLoader(caller)) {
    return realDlopen(file, mode);
  }
  int saved = errno;
  void *handle = shouldFail(kDlopen) ? realDlopen(MISSING_OBJECT, mode) : realDlopen(file, mode);
  pthread_mutex_lock(&lock);
  char name[16];
  trace("dlopen %s 0x%x -> %s\n", file, mode, handleName(handle, name, sizeof name));
  pthread_mutex_unlock(&lock);
  errno = handle == NULL ? EXDEV : saved;
  return handle;
}

SEAM_API void *dlmopen(Lmid_t lmid, const char *file, int mode) {
  const void *caller = __builtin_return_address(0);
  if (!fromLoader(caller)) {
    return realDlmopen(lmid, file, mode);
  }
  int saved = errno;
  void *handle = shouldFail(kDlmopen) ? realDlmopen(lmid, MISSING_OBJECT, mode)
                                      : realDlmopen(lmid, file, mode);
  pthread_mutex_lock(&lock);
  char name[16];
  trace("dlmopen %s %s 0x%x -> %s\n", lmid == LM_ID_NEWLM ? "new" : lmid == LM_ID_BASE ? "base" : "lmid",
        file, mode, handleName(handle, name, sizeof name));
  pthread_mutex_unlock(&lock);
  errno = handle == NULL ? EXDEV : saved;
  return handle;
}

SEAM_API int dlclose(void *handle) {
  const void *caller = __builtin_return_address(0);
  if (!fromLoader(caller)) {
    return realDlclose(handle);
  }
  pthread_mutex_lock(&lock);
  char name[16];
  const char *shown = handleName(handle, name, sizeof name);
  pthread_mutex_unlock(&lock);
  int result = realDlclose(handle);
  trace("dlclose %s -> %d\n", shown, result);
  return result;
}

SEAM_API int dlinfo(void *handle, int request, void *arg) {
  const void *caller = __builtin_return_address(0);
  if (!fromLoader(caller)) {
    return realDlinfo(handle, request, arg);
  }
  int saved = errno;
  /* An unknown request is refused by the real loader with its own message. */
  int result = shouldFail(kDlinfo) ? realDlinfo(handle, -1, arg) : realDlinfo(handle, request, arg);
  pthread_mutex_lock(&lock);
  char name[16];
  trace("dlinfo %s %d -> %d\n", handleName(handle, name, sizeof name), request, result);
  pthread_mutex_unlock(&lock);
  errno = result != 0 ? EXDEV : saved;
  return result;
}

SEAM_API int dladdr(const void *address, Dl_info *info) {
  const void *caller = __builtin_return_address(0);
  if (!fromLoader(caller)) {
    return realDladdr(address, info);
  }
  /* No object holds the address 1. */
  int result = shouldFail(kDladdr) ? realDladdr((const void *)1, info) : realDladdr(address, info);
  trace("dladdr -> %d\n", result);
  return result;
}

SEAM_API void *dlsym(void *handle, const char *symbol) {
  const void *caller = __builtin_return_address(0);
  if (!fromLoader(caller)) {
    return realDlsym(handle, symbol);
  }
  void *address = shouldFailFor(kDlsym, symbol) ? realDlsym(handle, "vt_seam_fault_missing_symbol")
                                     : realDlsym(handle, symbol);
  pthread_mutex_lock(&lock);
  char name[16];
  trace("dlsym %s %s -> %s\n", handleName(handle, name, sizeof name), symbol,
        address == NULL ? "null" : "found");
  pthread_mutex_unlock(&lock);
  return address;
}

/* Told apart by the real look-up, which takes no lock: the loader calls this
   inside walks that hold the dynamic loader's list lock, and dladdr takes
   its load lock. */
SEAM_API int _dl_find_object(void *address, struct dl_find_object *result) {
  /* The unwinder may ask before the seam's constructor has run. */
  if (realFindObject == NULL) {
    LOOKUP(realFindObject, dlvsym(RTLD_NEXT, "_dl_find_object", "GLIBC_2.35"));
  }
  if (realFindObject == NULL) {
    return -1;
  }
  struct dl_find_object caller;
  if (realFindObject(__builtin_return_address(0), &caller) == 0 && caller.dlfo_link_map != NULL &&
      strstr(caller.dlfo_link_map->l_name, "libvek_talvo_loader") != NULL) {
    __atomic_add_fetch(&loaderFinds, 1, __ATOMIC_RELAXED);
  }
  return realFindObject(address, result);
}

SEAM_API unsigned long vt_seam_loader_finds(void) {
  return __atomic_load_n(&loaderFinds, __ATOMIC_RELAXED);
}
