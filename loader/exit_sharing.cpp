#include "exit_sharing.h"

#include "namespace_function.h"
#include "vek_talvo_loader.h"

#include <cstdint>
#include <cstdlib>

namespace vek_talvo {
namespace {

// Runs as the copy's instance, not this one: the copy lives as long as the
// C library whose list holds it, where this object may be unloaded first.
// The copy's exit is the seed's, which is the program's.
void endAsTheProgram(int status, void *) { std::exit(status); }

using Handler = void(int, void *);

// The copy is this very file, mapped elsewhere: a function of it lies as far
// from the copy's hook as this object's lies from its own (which -Bsymbolic
// binds here).
Handler *inCopy(Handler *ours, void (*hookInCopy)()) noexcept {
  const std::uintptr_t shift = reinterpret_cast<std::uintptr_t>(hookInCopy) -
                               reinterpret_cast<std::uintptr_t>(&vek_talvo_namespace_init);
  return reinterpret_cast<Handler *>(reinterpret_cast<std::uintptr_t>(ours) + shift);
}

} // namespace

void handExitsToProgram(void *copy, void (*hookInCopy)(), bool seeded) noexcept {
  // Looked up in any case, so that the set-up's look-ups are the same with
  // or without the seed.
  auto *onExit = functionOf<int(Handler *, void *)>(copy, "on_exit");
  if (onExit != nullptr && seeded) {
    (void)onExit(inCopy(&endAsTheProgram, hookInCopy), nullptr);
  }
}

} // namespace vek_talvo
