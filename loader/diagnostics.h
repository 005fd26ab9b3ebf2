// Lines the loader writes to standard error. Each keeps errno as it found it,
// so that what the caller reads afterwards is what the failing call left,
// and none of them is a cancellation point for the calling thread.
#pragma once

#include <cstddef>

namespace vek_talvo {

// Writes "message: reason\n", where the reason is the dynamic loader's own
// (dlerror), or the text of errno when the loader has none to give.
void reportLoaderFailure(const char *message) noexcept;

// Writes the self-location failure line, naming what was found, if anything.
void reportSelfLocationFailure(const char *name) noexcept;

// Writes "what: detail\n".
void reportLine(const char *what, const char *detail) noexcept;

// Writes text as it stands, with fwrite.
void writeBytes(const char *text, std::size_t length) noexcept;

// Writes a whole line of fixed text, without its terminating NUL.
template <std::size_t N>
inline void writeLine(const char (&line)[N]) noexcept {
  writeBytes(line, N - 1);
}

} // namespace vek_talvo
