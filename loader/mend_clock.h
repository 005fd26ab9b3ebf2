// The time each mend of the isolated set-up takes, for the benchmarks: in a
// build of the loader made for them (VEK_TALVO_MEND_CLOCK), each mend that
// starts a clock adds its time under its name, and the bench reads the
// figures through an export of that build alone; a mend run inside another
// counts for itself alone. In every other build a clock is nothing and
// costs nothing.
#pragma once

namespace vek_talvo {

#ifdef VEK_TALVO_MEND_CLOCK
class MendClock {
public:
  explicit MendClock(const char *mend) noexcept;
  ~MendClock();
  MendClock(const MendClock &) = delete;
  MendClock &operator=(const MendClock &) = delete;

private:
  const char *mend;
  long long start;
  // A clock started while this one runs has its time taken off this one's.
  MendClock *outer;
  long long inner = 0;
};
#else
class MendClock {
public:
  explicit MendClock(const char *) noexcept {}
};
#endif

} // namespace vek_talvo
