// The first call of a stub, after the resolver has saved the caller's
// registers: open the set's library once, find the function, fill the slot.
// Also vek_talvo_stubs_load and the failure handler.
//
// This is linked into whatever program or library uses stubs, C ones among
// them, so it uses nothing of the C++ library: no exceptions, no allocation
// but malloc, no statics that need a guard.
#include "vek_talvo_stubs.h"

#include "shim_scope.h"
#include "stub_table.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

vek_talvo_stubs_failure_handler failureHandler = nullptr;

// The dynamic loader's texts live until the thread's next dl call, and a
// handler may make one: reasons are copied here first.
struct Reason {
  char text[2048] = {};
  void set(const char *from) noexcept { std::snprintf(text, sizeof text, "%s", from); }
};

// vek_talvo_stubs_error's text, per thread.
thread_local char loadError[2048];
thread_local bool loadFailed = false;

// Words for the loader's refusals, which come without the dynamic loader's.
const char *refusal(int error) noexcept {
  switch (error) {
  case ENOENT:
    return "it did not load in this process";
  case EINVAL:
    return "the loader already serves another library in this process (it serves one)";
  case EDEADLK:
    return "called while the loader was still opening it, from a constructor";
  case ENOMEM:
    return "out of memory";
  default:
    return nullptr;
  }
}

template <class T> T loadAcquire(T *where) noexcept { return __atomic_load_n(where, __ATOMIC_ACQUIRE); }

// Keeps the first failure's text for the set: later calls of the entry
// answer ENOENT without the dynamic loader's words.
const char *keepReason(StubSet &set, const char *text) noexcept {
  const std::size_t size = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(size));
  if (copy == nullptr) {
    return text;
  }
  std::memcpy(copy, text, size);
  const char *expected = nullptr;
  if (__atomic_compare_exchange_n(&set.reason, &expected, copy, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    return copy;
  }
  std::free(copy);
  return expected;
}

struct Opened {
  void *handle = nullptr;
  int error = 0;
};

// The module that holds an address, as the dynamic loader knows it.
link_map *moduleOf(const void *address) noexcept {
  link_map *module = nullptr;
  Dl_info info{};
  return dladdr1(address, &info, reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP) != 0 ? module
                                                                                          : nullptr;
}

bool sameFile(const char *a, const char *b) noexcept {
  struct stat first {};
  struct stat second {};
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Whether the handle is the module that holds the set, or another copy of
// its file (a shim found again by its own name, in another namespace): its
// functions are the stubs themselves.
bool leadsBack(void *handle, const StubSet &set) noexcept {
  link_map *theirs = nullptr;
  const link_map *ours = moduleOf(&set);
  if (dlinfo(handle, RTLD_DI_LINKMAP, &theirs) != 0 || theirs == nullptr || ours == nullptr) {
    return false;
  }
  return theirs == ours ||
         (theirs->l_name[0] != '\0' && ours->l_name[0] != '\0' && sameFile(theirs->l_name, ours->l_name));
}

// The set's library, opened through the loader once: threads that race here
// each get a reference, the first one stored is kept and the others closed.
Opened openLibrary(StubSet &set, Reason &why) noexcept {
  if (void *handle = loadAcquire(&set.handle)) {
    return {handle, 0};
  }
  vek_talvo_stubs_share_data();
  // What dlerror says afterwards must be this call's.
  (void)dlerror();
  errno = 0;
  void *handle = vek_talvo_stub_dlopen(set.loadName);
  const int error = errno;
  if (handle != nullptr && leadsBack(handle, set)) {
    (void)dlclose(handle);
    why.set("the load name finds the module that holds the stubs itself, not the library");
    return {nullptr, ELOOP};
  }
  if (handle != nullptr) {
    void *expected = nullptr;
    if (!__atomic_compare_exchange_n(&set.handle, &expected, handle, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      (void)dlclose(handle);
      handle = expected;
    }
    return {handle, 0};
  }
  const char *text = dlerror();
  if (error == ENOENT) {
    if (text != nullptr) {
      why.set(keepReason(set, text));
    } else if (const char *kept = loadAcquire(&set.reason)) {
      why.set(kept);
    } else {
      why.set(refusal(ENOENT));
    }
  } else if (const char *words = refusal(error)) {
    why.set(words);
  } else {
    // The loader has printed the dynamic loader's reason, and read it.
    why.set("the loader could not open it again; its line above says why");
  }
  return {nullptr, error != 0 ? error : ENOENT};
}

// The function behind one stub, or null with the reason.
void *resolve(StubSet &set, void *handle, const StubSymbol &symbol, Reason &why) noexcept {
  (void)dlerror();
  void *function = symbol.version != nullptr ? dlvsym(handle, symbol.name, symbol.version)
                                             : dlsym(handle, symbol.name);
  if (function == nullptr) {
    const char *text = dlerror();
    why.set(text != nullptr ? text : "the library has no such function");
    return nullptr;
  }
  // A library that hands back the stub itself would make the stub jump to
  // itself for ever (a load name that finds this module is caught earlier).
  const link_map *module = moduleOf(function);
  if (module != nullptr && module == moduleOf(&set)) {
    why.set("it resolves into the module that holds the stub itself, not into the library");
    return nullptr;
  }
  return function;
}

// Writes the line to standard error, in one write so that it arrives whole
// whatever else writes, and ends the process.
[[noreturn]] __attribute__((format(printf, 1, 2))) void abortWithLine(const char *format, ...) noexcept {
  char line[2560];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0) {
    const std::size_t size =
        static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    (void)!write(STDERR_FILENO, line, size);
  }
  std::abort();
}

void fillSlot(StubSet &set, std::size_t index, void *function) noexcept {
  __atomic_store_n(&set.slots[index], function, __ATOMIC_RELEASE);
}

void checkLayout(const StubSet &set) noexcept {
  if (set.layout != kStubTableLayout) {
    abortWithLine("vek_talvo stubs: the stubs of %s were generated for table layout %u, this "
                  "run-time part reads %u\n",
                  set.loadName, set.layout, kStubTableLayout);
  }
}

void setLoadError(const StubSet &set, const StubSymbol *symbol, const char *reason) noexcept {
  if (symbol != nullptr) {
    std::snprintf(loadError, sizeof loadError, "%s: %s: %s", set.loadName, symbol->name, reason);
  } else {
    std::snprintf(loadError, sizeof loadError, "%s: %s", set.loadName, reason);
  }
  loadFailed = true;
}

} // namespace
} // namespace vek_talvo

// The stub sets linked into this module, one pointer each, gathered by the
// linker into one section.
extern "C" {
extern vek_talvo::StubSet *const __start_vek_talvo_stub_sets[] __attribute__((weak, visibility("hidden")));
extern vek_talvo::StubSet *const __stop_vek_talvo_stub_sets[] __attribute__((weak, visibility("hidden")));
}

// Called by the resolver only.
extern "C" __attribute__((visibility("hidden"))) void *
vek_talvo_stubs_bind(vek_talvo::StubSet *set, std::size_t index) noexcept {
  using namespace vek_talvo;
  checkLayout(*set);
  const StubSymbol &symbol = set->symbols[index];
  Reason why;
  const Opened opened = openLibrary(*set, why);
  void *function = opened.handle != nullptr ? resolve(*set, opened.handle, symbol, why) : nullptr;
  if (function == nullptr) {
    const vek_talvo_stubs_failure_handler handler = loadAcquire(&failureHandler);
    if (handler != nullptr) {
      function = handler(set->loadName, symbol.name, why.text);
    }
    if (function == nullptr) {
      abortWithLine("could not delay-load %s: %s: %s\n", set->loadName, symbol.name, why.text);
    }
  }
  fillSlot(*set, index, function);
  return function;
}

extern "C" vek_talvo_stubs_failure_handler
vek_talvo_stubs_set_failure_handler(vek_talvo_stubs_failure_handler handler) noexcept {
  return __atomic_exchange_n(&vek_talvo::failureHandler, handler, __ATOMIC_ACQ_REL);
}

extern "C" int vek_talvo_stubs_load() noexcept {
  using namespace vek_talvo;
  loadFailed = false;
  if (__start_vek_talvo_stub_sets == nullptr) {
    return 0;
  }
  for (StubSet *const *entry = __start_vek_talvo_stub_sets; entry != __stop_vek_talvo_stub_sets;
       ++entry) {
    StubSet &set = **entry;
    checkLayout(set);
    Reason why;
    const Opened opened = openLibrary(set, why);
    if (opened.handle == nullptr) {
      setLoadError(set, nullptr, why.text);
      return opened.error;
    }
    for (std::size_t i = 0; i < set.count; ++i) {
      void *function = resolve(set, opened.handle, set.symbols[i], why);
      if (function == nullptr) {
        setLoadError(set, &set.symbols[i], why.text);
        return ENOSYS;
      }
      fillSlot(set, i, function);
    }
  }
  return 0;
}

extern "C" const char *vek_talvo_stubs_error() noexcept {
  return vek_talvo::loadFailed ? vek_talvo::loadError : nullptr;
}
