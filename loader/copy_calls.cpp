#include "copy_calls.h"

#include "mapped_object.h"
#include "vek_talvo_loader.h"

#include <link.h>

#include <atomic>

namespace vek_talvo {
namespace {

std::atomic<Entry *> serving{nullptr};

// Where the copy's instance of an object of this file lies: as far from the
// copy's hook as ours lies from our own. Only for the same build, told by
// the build-id; null otherwise.
template <class T> T *inCopy(T *ours, void (*hookInCopy)()) noexcept {
  auto *ourHook = reinterpret_cast<const void *>(&vek_talvo_namespace_init);
  auto *theirHook = reinterpret_cast<const void *>(hookInCopy);
  const Mapped here = objectHolding(ourHook);
  const Mapped there = objectHolding(theirHook);
  if (here.headers == nullptr || there.headers == nullptr ||
      !sameBuildId(buildIdOf(here), buildIdOf(there)) ||
      static_cast<const char *>(ourHook) - here.base !=
          static_cast<const char *>(theirHook) - there.base) {
    return nullptr;
  }
  return reinterpret_cast<T *>(reinterpret_cast<char *>(ours) - here.base + there.base);
}

} // namespace

Entry *servingEntry() noexcept { return serving.load(std::memory_order_acquire); }

void serveCallsOfCopy(void (*hookInCopy)(), Entry *entry) noexcept {
  if (auto *theirs = inCopy(&serving, hookInCopy)) {
    theirs->store(entry, std::memory_order_release);
  }
}

} // namespace vek_talvo
