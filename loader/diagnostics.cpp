#include "diagnostics.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vek_talvo {
namespace {

// Holds the caller's errno and cancellation state across one write. Writing
// to standard error can change errno, and it is a cancellation point: a
// thread cancelled while the line waits on a full pipe would unwind into
// the entry's noexcept boundary and end the whole process. A pending
// cancellation acts at the caller's next cancellation point instead.
class QuietWrite {
public:
  QuietWrite() noexcept : savedErrno(errno) {
    (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &savedCancelState);
  }
  ~QuietWrite() {
    int ignored = 0;
    (void)pthread_setcancelstate(savedCancelState, &ignored);
    errno = savedErrno;
  }
  QuietWrite(const QuietWrite &) = delete;
  QuietWrite &operator=(const QuietWrite &) = delete;

private:
  int savedErrno;
  int savedCancelState = PTHREAD_CANCEL_ENABLE;
};

} // namespace

void reportLine(const char *what, const char *detail) noexcept {
  const QuietWrite quiet;
  // One call, so that the line reaches the unbuffered stream in one write.
  (void)std::fprintf(stderr, "%s: %s\n", what, detail);
}

void reportLoaderFailure(const char *message) noexcept {
  const QuietWrite quiet;
  // The dynamic loader reports through dlerror and leaves errno alone, so
  // errno alone would read "Success" or something stale.
  const char *reason = dlerror();
  if (reason == nullptr) {
    reason = std::strerror(errno);
  }
  reportLine(message, reason);
}

void reportSelfLocationFailure(const char *name) noexcept {
  const QuietWrite quiet;
  (void)std::fprintf(stderr, "error: could not determing self library name: %s\n", name);
}

void writeBytes(const char *text, std::size_t length) noexcept {
  const QuietWrite quiet;
  (void)std::fwrite(text, 1, length, stderr);
}

} // namespace vek_talvo
