// The first call of a stub, after the resolver has saved the caller's
// registers: open the set's library once, find the function, fill the slot.
// Also vek_talvo_stubs_load and the failure handler.
//
// This is linked into whatever program or library uses stubs, C ones among
// them, so it uses nothing of the C++ library: no exceptions, no allocation
// but malloc, no statics that need a guard. A served first call keeps its
// own frames small (it may run on a thread with the smallest stack there
// is) and takes no static TLS, which every thread would pay for in every
// module that links stubs.
#include "vek_talvo_stubs.h"

#include "error_line.h"
#include "library_open.h"
#include "module_lookup.h"
#include "same_build.h"
#include "stub_table.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

vek_talvo_stubs_failure_handler failureHandler = nullptr;

// vek_talvo_stubs_error's text lives in a buffer of each thread's own,
// reached through a key made on the first failure: key + 1, 0 until made.
constexpr std::size_t kErrorRoom = 2048;
unsigned long errorKeyWord = 0;

void freeErrorText(void *text) noexcept { std::free(text); }

bool errorKey(bool make, pthread_key_t &key) noexcept {
  if (const unsigned long word = __atomic_load_n(&errorKeyWord, __ATOMIC_ACQUIRE)) {
    key = static_cast<pthread_key_t>(word - 1);
    return true;
  }
  if (!make || pthread_key_create(&key, freeErrorText) != 0) {
    return false;
  }
  unsigned long expected = 0;
  if (!__atomic_compare_exchange_n(&errorKeyWord, &expected, static_cast<unsigned long>(key) + 1,
                                   false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    (void)pthread_key_delete(key);
    key = static_cast<pthread_key_t>(expected - 1);
  }
  return true;
}

// A module that links stubs may be unloaded: its key's destructor must not
// outlive it.
__attribute__((destructor)) void dropErrorKey() noexcept {
  if (const unsigned long word = __atomic_exchange_n(&errorKeyWord, 0, __ATOMIC_ACQ_REL)) {
    const auto key = static_cast<pthread_key_t>(word - 1);
    std::free(pthread_getspecific(key));
    (void)pthread_key_delete(key);
  }
}

// This thread's buffer, made when asked for; null when there is none.
char *errorText(bool make) noexcept {
  pthread_key_t key{};
  if (!errorKey(make, key)) {
    return nullptr;
  }
  auto *text = static_cast<char *>(pthread_getspecific(key));
  if (text == nullptr && make) {
    text = static_cast<char *>(std::malloc(kErrorRoom));
    if (text != nullptr && pthread_setspecific(key, text) != 0) {
      std::free(text);
      text = nullptr;
    }
  }
  return text;
}

// The dynamic loader's reasons begin with the file's name, which is often
// the load name itself: said once, not twice.
bool namesTheLibrary(const char *reason, const char *loadName) noexcept {
  const std::size_t length = std::strlen(loadName);
  return length > 0 && std::strncmp(reason, loadName, length) == 0 && reason[length] == ':';
}

// The function behind one stub, or null with the reason and an errno value:
// at its recorded offset when the library is the build the stubs were made
// from, else as the dynamic loader finds it.
void *resolve(const StubSet &set, std::size_t index, void *handle, const char **reason,
              int *error) noexcept {
  if (void *function = builtAddress(set, index)) {
    return function;
  }
  const StubSymbol &symbol = set.symbols.get()[index];
  (void)dlerror();
  const char *version = symbol.version.get();
  void *function = version != nullptr ? dlvsym(handle, symbol.name.get(), version)
                                      : dlsym(handle, symbol.name.get());
  if (function == nullptr) {
    const char *text = dlerror();
    *reason = text != nullptr ? text : "the library has no such function";
    *error = ENOSYS;
    return nullptr;
  }
  // A function that is a stub itself would make the stub jump to itself for
  // ever: the library handed back this module's export, or the load name
  // found another copy of this module's file.
  if (inOwnFile(function)) {
    *reason = moduleOf(function) == ownModule()
                  ? "it resolves into the module that holds the stub itself, not into the library"
                  : kLeadsBack;
    *error = ELOOP;
    return nullptr;
  }
  return function;
}

// Writes the line to standard error, in one write so that it arrives whole
// whatever else writes, and ends the process.
[[noreturn]] __attribute__((format(printf, 1, 2), cold)) void abortWithLine(const char *format,
                                                                            ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  writeLineV(format, arguments);
  va_end(arguments);
  std::abort();
}

void fillSlot(StubSet &set, std::size_t index, void *function) noexcept {
  __atomic_store_n(&set.slots.get()[index], function, __ATOMIC_RELEASE);
}

void checkLayout(const StubSet &set) noexcept {
  if (set.layout != kStubTableLayout) {
    // An older table's fields lie elsewhere: not even its name is read.
    abortWithLine("vek_talvo stubs: a stub set was generated for table layout %u, this "
                  "run-time part reads %u\n",
                  set.layout, kStubTableLayout);
  }
}

// A first call that could not be served: the handler's function, or the
// line and the end of the process. Out of line, so that its buffer is not
// on the stack of a first call that is served. The dynamic loader's texts
// live until the thread's next dl call, and a handler may make one: the
// reason is copied first.
__attribute__((noinline, cold)) void *unserved(const StubSet &set, const StubSymbol &symbol,
                                               const char *reason) noexcept {
  char why[2048];
  std::snprintf(why, sizeof why, "%s", reason);
  const char *library = set.loadName.get();
  const char *name = symbol.name.get();
  void *function = nullptr;
  if (const vek_talvo_stubs_failure_handler handler = loadAcquire(&failureHandler)) {
    function = handler(library, name, why);
  }
  if (function == nullptr) {
    abortWithLine("could not delay-load %s: %s: %s\n", library, name, why);
  }
  return function;
}

// A private function that cannot be served: the library loaded is another
// build than the shim's, whose private functions lie elsewhere in it.
__attribute__((noinline, cold)) void *unservedPrivate(const StubSet &set, const StubSymbol &symbol) noexcept {
  char wanted[129] = "none";
  const unsigned char *id = set.buildId.get();
  for (std::size_t i = 0; id != nullptr && i < set.buildIdSize && 2 * i + 2 < sizeof wanted; ++i) {
    std::snprintf(wanted + 2 * i, 3, "%02x", id[i]);
  }
  char why[512];
  std::snprintf(why, sizeof why,
                "the library is another build than the one the shim was made from (build-id %s), so its "
                "private functions are not where the shim has them; make the shim again",
                wanted);
  return unserved(set, symbol, why);
}

__attribute__((cold)) void setLoadError(const StubSet &set, const StubSymbol *symbol,
                                        const char *reason) noexcept {
  char *text = errorText(true);
  if (text == nullptr) {
    return;
  }
  const char *library = set.loadName.get();
  if (namesTheLibrary(reason, library)) {
    std::snprintf(text, kErrorRoom, "%s", reason);
  } else if (symbol != nullptr) {
    std::snprintf(text, kErrorRoom, "%s: %s: %s", library, symbol->name.get(), reason);
  } else {
    std::snprintf(text, kErrorRoom, "%s: %s", library, reason);
  }
}

} // namespace
} // namespace vek_talvo

// The stub sets linked into this module, one pointer each, gathered by the
// linker into one section.
extern "C" {
extern vek_talvo::StubSet *const __start_vek_talvo_stub_sets[] __attribute__((weak, visibility("hidden")));
extern vek_talvo::StubSet *const __stop_vek_talvo_stub_sets[] __attribute__((weak, visibility("hidden")));
}

// Called by the resolver only. The caller's errno is the caller's again when
// the function starts.
extern "C" __attribute__((visibility("hidden"))) void *
vek_talvo_stubs_bind(vek_talvo::StubSet *set, std::size_t index) noexcept {
  using namespace vek_talvo;
  const int callersErrno = errno;
  checkLayout(*set);
  const StubSymbol &symbol = set->symbols.get()[index];
  const Opened opened = openLibrary(*set);
  const char *reason = opened.reason;
  int error = 0;
  void *function = nullptr;
  if (opened.handle != nullptr && index >= set->count) {
    // Past the stubs: a function the library keeps private, found only at
    // its recorded offset, in the build the shim was made from.
    function = builtAddress(*set, index);
    if (function == nullptr) {
      function = unservedPrivate(*set, symbol);
    }
  } else if (opened.handle != nullptr) {
    function = resolve(*set, index, opened.handle, &reason, &error);
  }
  if (function == nullptr) {
    function = unserved(*set, symbol, reason);
  }
  fillSlot(*set, index, function);
  errno = callersErrno;
  return function;
}

extern "C" vek_talvo_stubs_failure_handler
vek_talvo_stubs_set_failure_handler(vek_talvo_stubs_failure_handler handler) noexcept {
  return __atomic_exchange_n(&vek_talvo::failureHandler, handler, __ATOMIC_ACQ_REL);
}

extern "C" int vek_talvo_stubs_load() noexcept {
  using namespace vek_talvo;
  if (char *text = errorText(false)) {
    text[0] = '\0';
  }
  if (__start_vek_talvo_stub_sets == nullptr) {
    return 0;
  }
  for (StubSet *const *entry = __start_vek_talvo_stub_sets; entry != __stop_vek_talvo_stub_sets;
       ++entry) {
    StubSet &set = **entry;
    checkLayout(set);
    const Opened opened = openLibrary(set);
    if (opened.handle == nullptr) {
      setLoadError(set, nullptr, opened.reason);
      return opened.error;
    }
    const StubSymbol *symbols = set.symbols.get();
    for (std::size_t i = 0; i < set.count; ++i) {
      const char *reason = nullptr;
      int error = 0;
      void *function = resolve(set, i, opened.handle, &reason, &error);
      if (function == nullptr) {
        setLoadError(set, error == ELOOP ? nullptr : &symbols[i], reason);
        return error;
      }
      fillSlot(set, i, function);
    }
  }
  return 0;
}

extern "C" const char *vek_talvo_stubs_error() noexcept {
  const char *text = vek_talvo::errorText(false);
  return text != nullptr && text[0] != '\0' ? text : nullptr;
}
