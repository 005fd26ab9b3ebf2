// Where the process's delay-loaded libraries go: with the switch off, the
// base namespace, which the run-time part publishes itself without asking
// the loader (there is nothing to set up). With the switch on it is the
// loader's to decide, once: the first stub set that needs a library opens
// the loader (by its SONAME, searched as this module searches, so a shim
// need not be linked against it: loader_search.cpp) and asks it to set up,
// with the loader's own file as the target; the handle it returns tells the
// namespace. Every library is then opened here, by this module, so that a
// bare name is searched as the module would search for it if it were linked
// directly (its own run path, LD_LIBRARY_PATH, then the system).
#include "library_open.h"

#include "error_line.h"
#include "first_turn.h"
#include "isolated_data.h"
#include "loader_search.h"
#include "module_lookup.h"
#include "same_build.h"
#include "shim_scope.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

// The namespace, once known: its id << 2, | 2 when it is the loader's
// isolated one (whose libraries may fall back to the base namespace), | 1.
// 0 until known. One thread at a time finds it (first_turn.h).
long namespaceWord = 0;
std::uint32_t namespaceGate = 0;

constexpr char kLoaderName[] = "libvek_talvo_loader.so.1";

struct Where {
  Lmid_t lmid = LM_ID_BASE;
  bool isolated = false;
  int error = 0;
  const char *reason = nullptr;
};

Where decode(long word) noexcept {
  Where where;
  where.lmid = word >> 2;
  where.isolated = (word & 2) != 0;
  return where;
}

Where publish(Lmid_t lmid, bool isolated) noexcept {
  const long word = static_cast<long>(lmid) << 2 | (isolated ? 2 : 0) | 1;
  __atomic_store_n(&namespaceWord, word, __ATOMIC_RELEASE);
  return decode(word);
}

// Words for the loader's refusals, which come without the dynamic loader's.
const char *refusal(int error) noexcept {
  switch (error) {
  case ENOENT:
    return "the loader could not set up in this process";
  case EINVAL:
    return "the loader already serves a library that a direct call of vek_talvo_stub_dlopen gave it "
           "first; stubs and shims cannot load beside it";
  case EDEADLK:
    return "called on a thread that is still inside the loader's set-up (from a constructor it "
           "runs, or from a signal handler)";
  case ENOMEM:
    return "out of memory";
  default:
    // The loader has printed the dynamic loader's reason, and read it.
    return "the loader could not open its own file again; its line above says why";
  }
}

// The dynamic loader's reason for a loader that would not open, kept for
// the first call's line (its own text lasts only until the next dl call).
__attribute__((cold)) const char *loaderMissing() noexcept {
  static char reason[512];
  const char *text = dlerror();
  std::snprintf(reason, sizeof reason, "%s", text != nullptr ? text : "the loader would not open");
  return reason;
}

// The loader's entry and its file, once asked, for the calls after an open
// into its namespace; the first thread to ask keeps them for the process.
using Entry = void *(*)(const char *);
Entry keptEntry = nullptr;
char *keptFile = nullptr;

void keepTheEntry(Entry entry, char *file) noexcept {
  char *expected = nullptr;
  if (!__atomic_compare_exchange_n(&keptFile, &expected, file, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    std::free(file);
    return;
  }
  __atomic_store_n(&keptEntry, entry, __ATOMIC_RELEASE);
}

Where askTheLoader() noexcept {
  Where where;
  void *loader = openFromOwnSearchPath(kLoaderName, RTLD_LAZY | RTLD_NODELETE);
  if (loader == nullptr) {
    where.error = ENOENT;
    where.reason = loaderMissing();
    return where;
  }
  const auto entry = reinterpret_cast<Entry>(dlsym(loader, "vek_talvo_stub_dlopen"));
  char *file = entry != nullptr ? loaderFile(loader) : nullptr;
  // Once opened the loader stays (RTLD_NODELETE): the isolated namespace it
  // makes depends on it.
  (void)dlclose(loader);
  (void)dlerror();
  if (file == nullptr) {
    where.error = ENOENT;
    where.reason = "the loader's own file could not be found";
    return where;
  }
  errno = 0;
  void *handle = entry(file);
  const int error = errno;
  if (handle == nullptr) {
    std::free(file);
    (void)dlerror();
    where.error = error != 0 ? error : ENOENT;
    where.reason = refusal(where.error);
    return where;
  }
  keepTheEntry(entry, file);
  Lmid_t lmid = LM_ID_BASE;
  const bool known = dlinfo(handle, RTLD_DI_LMID, &lmid) == 0;
  // The loader's copy stays loaded whatever happens to this reference.
  (void)dlclose(handle);
  if (!known) {
    const char *text = dlerror();
    where.error = EINVAL;
    where.reason = text != nullptr ? text : "the loader's handle tells no namespace";
    return where;
  }
  return publish(lmid, lmid != LM_ID_BASE);
}

bool switchedOn(const char *name) noexcept {
  const char *value = std::getenv(name);
  return value != nullptr && value[0] == '1' && value[1] == '\0';
}

// A module inside a namespace other than the base one (a shim found again
// there through LD_LIBRARY_PATH, as a dependency of an isolated library)
// opens its library in its own namespace and never asks the loader, whose
// copy there would start another namespace. With the switch off the base
// namespace is the answer, as the loader's would be. Otherwise the loader
// decides.
Where findNamespace(bool switchOn) noexcept {
  Lmid_t own = LM_ID_BASE;
  if (link_map *module = ownModule(); module != nullptr && dlinfo(module, RTLD_DI_LMID, &own) != 0) {
    own = LM_ID_BASE;
    (void)dlerror();
  }
  if (own != LM_ID_BASE) {
    return publish(own, false);
  }
  return switchOn ? askTheLoader() : publish(LM_ID_BASE, false);
}

// What the open brought into the loader's namespace may be of the C
// library's family (libm, say), with thread-local slots of its own that the
// loader points at the program's: each call of its entry has it look again.
// Keeps errno.
void shareOpenedObjects() noexcept {
  const Entry entry = loadAcquire(&keptEntry);
  const char *file = loadAcquire(&keptFile);
  if (entry == nullptr || file == nullptr) {
    return;
  }
  const int saved = errno;
  if (void *copy = entry(file)) {
    (void)dlclose(copy);
  }
  (void)dlerror();
  errno = saved;
}

// Threads racing here wait for the one that asks the loader; a failure is
// not kept, so the next first call asks again. Without the switch no thread
// waits: each finds the same answer at once. Without it, too, dlopen opens
// into this module's own namespace, whichever that is: only a shim that
// serves data (made global, or pointing its library at the program's copies,
// by namespace) and a library to be bound to itself (in the base namespace
// only) need to know which. The others open there as if it were the base
// one, where nothing else would differ, and nothing is published.
Where processNamespace(bool &deepbind) noexcept {
  deepbind = switchedOn("VEK_TALVO_DEEPBIND");
  if (const long word = loadAcquire(&namespaceWord)) {
    return decode(word);
  }
  if (!switchedOn("VEK_TALVO_NAMESPACE")) {
    return deepbind || vek_talvo_stubs_serves_data() ? findNamespace(false) : Where{};
  }
  for (;;) {
    if (const long word = loadAcquire(&namespaceWord)) {
      return decode(word);
    }
    const Turn turn = takeTurn(&namespaceGate);
    if (turn == Turn::Ended) {
      continue;
    }
    if (turn == Turn::Mine && loadAcquire(&namespaceWord) != 0) {
      endTurn(&namespaceGate);
      continue;
    }
    const Where where = findNamespace(true);
    if (turn == Turn::Mine) {
      endTurn(&namespaceGate);
    }
    return where;
  }
}

// As a program linked the ordinary way binds its libraries: lazily, unless
// the process asked for immediate binding, which dlopen itself honours
// (LD_BIND_NOW not empty at start-up). Once loaded, a library stays.
//
// In the base namespace a shim's library calls its own exports through the
// shim, since the shim comes first in the global scope. On request
// (VEK_TALVO_DEEPBIND=1, exactly) the library is bound to itself and its
// own dependencies first, which keeps those calls inside it but also hides
// from it whatever the program interposes (a malloc of its own, a
// sanitizer's runtime): hence not by default.
int openFlags(bool base, bool deepbind) noexcept {
  return RTLD_LAZY | RTLD_NODELETE | (base && deepbind ? RTLD_DEEPBIND : 0);
}

// Keeps the first failure's text for the set, which answers every later
// first call; takes over a malloc'd text, else copies it.
const char *keepReason(StubSet &set, const char *text, char *owned) noexcept {
  char *copy = owned;
  if (copy == nullptr) {
    const std::size_t size = std::strlen(text) + 1;
    copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr) {
      return text;
    }
    std::memcpy(copy, text, size);
  }
  const char *expected = nullptr;
  if (__atomic_compare_exchange_n(&set.reason, &expected, copy, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return copy;
  }
  std::free(copy);
  return expected;
}

extern "C" {
extern const ElfW(Dyn) _DYNAMIC[] __attribute__((weak, visibility("hidden")));
}

// Whether the opened module is the one that holds the set: its functions are
// the stubs themselves. Its dynamic section is this module's own, which the
// linker marks, and no look-up of this module's is needed. (Another copy of
// the module's file, in another namespace, shows when its functions are
// resolved.)
bool leadsBack(const link_map *theirs) noexcept {
  if (theirs == nullptr) {
    return false;
  }
  return _DYNAMIC != nullptr ? dynamicSectionOf(theirs) == _DYNAMIC : theirs == ownModule();
}

void warnFallback(const char *name, const char *reason) noexcept {
  writeLine("warning: could not open %s into isolated namespace: %s. Falling back to base.\n", name,
            reason);
}

// The library could not be opened in the loader's isolated namespace: in
// the spirit of the loader's own fallback, it goes into the base namespace
// if it opens there, with a line that names it. Otherwise the isolated
// namespace's reason is the one kept.
__attribute__((noinline, cold)) void *fallBack(StubSet &set, const char *name,
                                               const char **reason) noexcept {
  const char *text = dlerror();
  char *isolatedReason = strdup(text != nullptr ? text : "the dynamic loader gave no reason");
  vek_talvo_stubs_share_data();
  void *handle = dlopen(name, openFlags(true, switchedOn("VEK_TALVO_DEEPBIND")));
  if (handle != nullptr) {
    warnFallback(name, isolatedReason != nullptr ? isolatedReason : "");
    std::free(isolatedReason);
    return handle;
  }
  *reason = keepReason(set, isolatedReason != nullptr ? isolatedReason : dlerror(), isolatedReason);
  return nullptr;
}

// The opened library's link map, or null if the dynamic loader tells none.
link_map *linkMapOf(void *handle) noexcept {
  link_map *map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
    (void)dlerror();
    return nullptr;
  }
  return map;
}

} // namespace

namespace {

Opened openOnce(StubSet &set) noexcept {
  bool deepbind = false;
  const Where where = processNamespace(deepbind);
  if (where.error != 0) {
    return {nullptr, where.error, where.reason};
  }
  const char *name = set.loadName.get();
  const bool base = where.lmid == LM_ID_BASE;
  const int flags = openFlags(base, deepbind);
  // A library in the base namespace binds to the program's copies of its
  // data by itself; one in another namespace is pointed at them once open
  // (a shim made global there would only put its needs in every module's
  // way).
  if (base) {
    vek_talvo_stubs_share_data();
  }
  // A failed open's dlerror is its own, the most recent: nothing to clear.
  void *handle = base ? dlopen(name, flags) : dlmopen(where.lmid, name, flags);
  const char *reason = nullptr;
  const bool inNamespace = handle != nullptr && !base;
  if (handle == nullptr && where.isolated) {
    handle = fallBack(set, name, &reason);
  } else if (handle == nullptr) {
    const char *text = dlerror();
    reason = keepReason(set, text != nullptr ? text : "the dynamic loader gave no reason", nullptr);
  }
  if (handle == nullptr) {
    return {nullptr, ENOENT, reason};
  }
  const bool loaders = inNamespace && where.isolated;
  const link_map *opened = linkMapOf(handle);
  if (leadsBack(opened)) {
    if (loaders) {
      shareOpenedObjects();
    }
    (void)dlclose(handle);
    return {nullptr, ELOOP, kLeadsBack};
  }
  if (inNamespace) {
    bindServedData(handle);
  }
  // After the library's references are pointed at the program's copies:
  // the loader points the other objects' references to the library's own
  // copies (a dependency that came in with it) where the library's lead.
  if (loaders) {
    shareOpenedObjects();
  }
  // Published with the handle, which readers acquire.
  learnSameBuild(set, handle, opened);
  void *expected = nullptr;
  if (!__atomic_compare_exchange_n(&set.handle, &expected, handle, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    (void)dlclose(handle);
    handle = expected;
  }
  return {handle, 0, nullptr};
}

} // namespace

Opened openLibrary(StubSet &set) noexcept {
  for (;;) {
    if (void *handle = loadAcquire(&set.handle)) {
      return {handle, 0, nullptr};
    }
    if (const char *kept = loadAcquire(&set.reason)) {
      return {nullptr, ENOENT, kept};
    }
    const Turn turn = takeTurn(&set.gate);
    if (turn == Turn::Ended) {
      continue;
    }
    // The turn before may have ended between the reads above and taking this
    // one: what it published is the answer.
    if (turn == Turn::Mine && (loadAcquire(&set.handle) != nullptr || loadAcquire(&set.reason) != nullptr)) {
      endTurn(&set.gate);
      continue;
    }
    const Opened opened = openOnce(set);
    if (turn == Turn::Mine) {
      endTurn(&set.gate);
    }
    return opened;
  }
}

} // namespace vek_talvo
