/* Preloaded: the loader's first open of its own file by its absolute name
   (the set-up that the stubs ask for; the stubs open the loader itself by
   its SONAME before that) raises SIGUSR1 on that thread just before it goes
   ahead, as a signal arriving during the set-up would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <string.h>

static int raised;

static void raiseOnce(const char *file) {
  if (file != NULL && file[0] == '/' && strstr(file, "libvek_talvo_loader") != NULL &&
      !__atomic_exchange_n(&raised, 1, __ATOMIC_RELAXED)) {
    raise(SIGUSR1);
  }
}

__attribute__((visibility("default"))) void *dlopen(const char *file, int mode) {
  void *(*real)(const char *, int) = NULL;
  void *found = dlsym(RTLD_NEXT, "dlopen");
  memcpy(&real, &found, sizeof real);
  raiseOnce(file);
  return real(file, mode);
}

__attribute__((visibility("default"))) void *dlmopen(Lmid_t lmid, const char *file, int mode) {
  void *(*real)(Lmid_t, const char *, int) = NULL;
  void *found = dlsym(RTLD_NEXT, "dlmopen");
  memcpy(&real, &found, sizeof real);
  raiseOnce(file);
  return real(lmid, file, mode);
}
