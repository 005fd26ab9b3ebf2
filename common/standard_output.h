// The end of a command whose answer is its standard output.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vek_talvo {

// `status`, unless what was written to standard output did not all reach
// it (a full disk, a closed descriptor): then 1, with a line on standard
// error that says why. A report that was never read is no success.
inline int flushedStandardOutput(const char *program, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno != 0 ? errno : EIO;
  if (flushed && !std::ferror(stdout)) {
    return status;
  }
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(reason));
  return 1;
}

} // namespace vek_talvo
