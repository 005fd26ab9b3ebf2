#include "error_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vek_talvo {

void writeLineV(const char *format, va_list arguments) noexcept {
  const int saved = errno;
  char line[2560];
  const int length = std::vsnprintf(line, sizeof line, format, arguments);
  if (length > 0) {
    const std::size_t size =
        static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    (void)!write(STDERR_FILENO, line, size);
  }
  errno = saved;
}

void writeLine(const char *format, ...) noexcept {
  va_list arguments;
  va_start(arguments, format);
  writeLineV(format, arguments);
  va_end(arguments);
}

} // namespace vek_talvo
