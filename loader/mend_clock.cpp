#include "mend_clock.h"

#ifdef VEK_TALVO_MEND_CLOCK
#include <time.h>

#include <cstring>

namespace vek_talvo {
namespace {

constexpr int kMends = 32;
const char *names[kMends];
long long nanoseconds[kMends];
int used = 0;
MendClock *running = nullptr;

long long now() noexcept {
  timespec t{};
  (void)clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

MendClock::MendClock(const char *mend) noexcept : mend(mend), start(now()), outer(running) {
  running = this;
}

// The set-up runs once, on one thread: no lock.
MendClock::~MendClock() {
  const long long spent = now() - start;
  running = outer;
  if (outer != nullptr) {
    outer->inner += spent;
  }
  int i = 0;
  while (i < used && std::strcmp(names[i], mend) != 0) {
    ++i;
  }
  if (i == used) {
    if (used == kMends) {
      return;
    }
    names[used++] = mend;
  }
  nanoseconds[i] += spent - inner;
}

} // namespace vek_talvo

// The figures, in the order the mends first ran: up to `room` names and
// their times in microseconds; returns how many there are.
extern "C" __attribute__((visibility("default"))) int
vek_talvo_mend_clock(const char **mends, double *microseconds, int room) noexcept {
  int i = 0;
  for (; i < vek_talvo::used && i < room; ++i) {
    mends[i] = vek_talvo::names[i];
    microseconds[i] = static_cast<double>(vek_talvo::nanoseconds[i]) / 1000.0;
  }
  return i;
}
#endif
