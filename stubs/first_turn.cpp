#include "first_turn.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace vek_talvo {
namespace {

// Thread ids are below 2^22 (the kernel's largest pid_max).
constexpr std::uint32_t kWaiting = 1u << 31;

// A waiter that holds the dynamic loader's lock (a constructor run by one
// open making the first call of another set, whose holder is blocked on that
// lock) would wait for ever: after this long it goes ahead beside the
// holder, as every racing thread once did. An open that takes longer only
// costs that one repeat.
constexpr long kPatienceNanoseconds = 50L * 1000 * 1000;

std::uint32_t thisThread() noexcept { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

} // namespace

Turn takeTurn(std::uint32_t *gate) noexcept {
  const std::uint32_t self = thisThread();
  std::uint32_t word = __atomic_load_n(gate, __ATOMIC_ACQUIRE);
  bool waited = false;
  for (;;) {
    if (word == 0) {
      if (waited) {
        return Turn::Ended;
      }
      if (__atomic_compare_exchange_n(gate, &word, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        return Turn::Mine;
      }
      continue;
    }
    if ((word & ~kWaiting) == self) {
      return Turn::Reentered;
    }
    if ((word & kWaiting) == 0 &&
        !__atomic_compare_exchange_n(gate, &word, word | kWaiting, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
      continue;
    }
    const timespec patience{0, kPatienceNanoseconds};
    const long slept = syscall(SYS_futex, gate, FUTEX_WAIT_PRIVATE, word | kWaiting, &patience,
                               nullptr, 0);
    const int why = errno;
    waited = true;
    word = __atomic_load_n(gate, __ATOMIC_ACQUIRE);
    if (slept != 0 && why == ETIMEDOUT && word != 0) {
      return Turn::Reentered;
    }
  }
}

void endTurn(std::uint32_t *gate) noexcept {
  if ((__atomic_exchange_n(gate, 0, __ATOMIC_ACQ_REL) & kWaiting) != 0) {
    (void)syscall(SYS_futex, gate, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
}

} // namespace vek_talvo
