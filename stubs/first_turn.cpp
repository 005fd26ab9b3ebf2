#include "first_turn.h"

#include <linux/futex.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace vek_talvo {
namespace {

constexpr std::uint32_t kWaiting = 1u << 31;

// A waiter that holds the dynamic loader's lock (a constructor run by one
// open making the first call of another set, whose holder is blocked on that
// lock) would wait for ever: after this long it goes ahead beside the
// holder, as every racing thread once did. An open that takes longer (under
// an emulator or a memory checker, opens of a large tree take a good part
// of it) only costs that one repeat.
constexpr long kPatienceNanoseconds = 1000L * 1000 * 1000 - 1;

// The system calls are made directly, returning -errno on failure: a call
// of the C library's syscall() would cost this module a symbol lookup on
// its first first call.
long systemCall(long number, long a, long b, long c, long d) noexcept {
#if defined(__x86_64__)
  long result;
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#elif defined(__powerpc64__)
  // The kernel sets cr0's summary overflow bit on failure, with the positive
  // errno in r3; it keeps r1, r2 and r13-r31 only.
  register long r0 __asm__("r0") = number;
  register long r3 __asm__("r3") = a;
  register long r4 __asm__("r4") = b;
  register long r5 __asm__("r5") = c;
  register long r6 __asm__("r6") = d;
  __asm__ volatile("sc\n\tbns+ 1f\n\tneg %1, %1\n1:"
                   : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6)
                   :
                   : "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "xer", "memory");
  return r3;
#elif defined(__s390x__)
  register long r1 __asm__("r1") = number;
  register long r2 __asm__("r2") = a;
  register long r3 __asm__("r3") = b;
  register long r4 __asm__("r4") = c;
  register long r5 __asm__("r5") = d;
  __asm__ volatile("svc 0" : "+r"(r2) : "r"(r1), "r"(r3), "r"(r4), "r"(r5) : "memory");
  return r2;
#elif defined(__riscv) && __riscv_xlen == 64
  register long a7 __asm__("a7") = number;
  register long a0 __asm__("a0") = a;
  register long a1 __asm__("a1") = b;
  register long a2 __asm__("a2") = c;
  register long a3 __asm__("a3") = d;
  __asm__ volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2), "r"(a3) : "memory");
  return a0;
#else
#error "no system call sequence for this architecture"
#endif
}

long futex(std::uint32_t *word, int operation, std::uint32_t value, const timespec *timeout) noexcept {
  return systemCall(SYS_futex, reinterpret_cast<long>(word), operation, static_cast<long>(value),
                    reinterpret_cast<long>(timeout));
}

// The calling thread's own word: its thread pointer, which no other live
// thread shares, read without a system call and cut to 31 bits (never 0,
// never with kWaiting). Two live threads whose pointers differ only above
// those bits (32 GiB apart) would read as one: the second would go ahead
// beside the holder as a reentered one, which costs a repeat of the work and
// nothing else.
std::uint32_t thisThread() noexcept {
#if defined(__powerpc64__)
  // r13 holds it (the 64-bit ELF ABI); the compiler has no builtin there.
  std::uintptr_t pointer;
  __asm__("mr %0, 13" : "=r"(pointer));
#else
  const auto pointer = reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#endif
  const auto word = static_cast<std::uint32_t>(pointer >> 4) & ~kWaiting;
  return word != 0 ? word : 1;
}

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
    const long slept = futex(gate, FUTEX_WAIT_PRIVATE, word | kWaiting, &patience);
    waited = true;
    word = __atomic_load_n(gate, __ATOMIC_ACQUIRE);
    if (slept == -ETIMEDOUT && word != 0) {
      return Turn::Reentered;
    }
  }
}

void endTurn(std::uint32_t *gate) noexcept {
  if ((__atomic_exchange_n(gate, 0, __ATOMIC_ACQ_REL) & kWaiting) != 0) {
    (void)futex(gate, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  }
}

} // namespace vek_talvo
