// Lines the run-time part writes to standard error.
#pragma once

#include <cstdarg>

namespace vek_talvo {

// Formats the line and writes it in one write, so that it arrives whole
// whatever else writes (cut to the buffer's size); errno is the caller's
// afterwards.
__attribute__((format(printf, 1, 0))) void writeLineV(const char *format, va_list arguments) noexcept;
__attribute__((format(printf, 1, 2))) void writeLine(const char *format, ...) noexcept;

} // namespace vek_talvo
