#include "diagnostics.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vek_talvo {
namespace {

// Restores errno on scope exit: writing to a redirected standard error can
// itself change it.
class ErrnoKeeper {
public:
  ErrnoKeeper() noexcept : saved(errno) {}
  ~ErrnoKeeper() { errno = saved; }
  ErrnoKeeper(const ErrnoKeeper &) = delete;
  ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

private:
  int saved;
};

} // namespace

void reportLoaderFailure(const char *message) noexcept {
  ErrnoKeeper keep;
  // The dynamic loader reports through dlerror and leaves errno alone, so
  // errno alone would read "Success" or something stale.
  const char *reason = dlerror();
  if (reason == nullptr) {
    reason = std::strerror(errno);
  }
  // One call, so that the line reaches the unbuffered stream in one write.
  (void)std::fprintf(stderr, "%s: %s\n", message, reason);
}

void printLine(const char *format, const char *argument) noexcept {
  ErrnoKeeper keep;
  (void)std::fprintf(stderr, format, argument);
}

void writeBytes(const char *text, std::size_t length) noexcept {
  ErrnoKeeper keep;
  (void)std::fwrite(text, 1, length, stderr);
}

} // namespace vek_talvo
