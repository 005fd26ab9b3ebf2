#include "exit_sharing.h"

#include "mend_clock.h"
#include "namespace_function.h"
#include "vek_talvo_loader.h"

#include <link.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vek_talvo {
namespace {

// Runs as the copy's instance, not this one: the copy lives as long as the
// C library whose list holds it, where this object may be unloaded first.
// The copy's exit is the seed's, which is the program's.
void endAsTheProgram(int status, void *) { std::exit(status); }

using Handler = void(int, void *);

// The copy is this very file, mapped elsewhere: a function of it lies as far
// from the copy's hook as this object's lies from its own (which -Bsymbolic
// binds here). Unless the file was replaced since this object was loaded:
// the copy's instance is taken only where the copy holds, at the same place
// in its mapping, the same code. Null otherwise.
Handler *inCopy(Handler *ours, void (*hookInCopy)()) noexcept {
  dl_find_object here{};
  dl_find_object there{};
  auto *ourHook = reinterpret_cast<void *>(&vek_talvo_namespace_init);
  auto *theirHook = reinterpret_cast<void *>(hookInCopy);
  if (_dl_find_object(ourHook, &here) != 0 || _dl_find_object(theirHook, &there) != 0) {
    return nullptr;
  }
  const auto offset = [](const void *address, const dl_find_object &in) {
    return static_cast<const char *>(address) - static_cast<const char *>(in.dlfo_map_start);
  };
  const auto *own = reinterpret_cast<const unsigned char *>(ours);
  const auto *candidate = static_cast<const unsigned char *>(there.dlfo_map_start) + offset(own, here);
  constexpr std::size_t kCompared = 16;
  if (offset(ourHook, here) != offset(theirHook, there) ||
      candidate + kCompared > static_cast<const unsigned char *>(there.dlfo_map_end) ||
      own + kCompared > static_cast<const unsigned char *>(here.dlfo_map_end) ||
      std::memcmp(own, candidate, kCompared) != 0) {
    return nullptr;
  }
  return reinterpret_cast<Handler *>(const_cast<unsigned char *>(candidate));
}

} // namespace

void handExitsToProgram(void *copy, void (*hookInCopy)(), bool seeded) noexcept {
  const MendClock clock("exit hand-over");
  // Looked up in any case, so that the set-up's look-ups are the same with
  // or without the seed.
  auto *onExit = functionOf<int(Handler *, void *)>(copy, "on_exit");
  if (onExit == nullptr || !seeded) {
    return;
  }
  if (Handler *handler = inCopy(&endAsTheProgram, hookInCopy)) {
    (void)onExit(handler, nullptr);
  }
}

} // namespace vek_talvo
