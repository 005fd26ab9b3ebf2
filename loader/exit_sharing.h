// The namespace's C library's own exit, handed to the program's.
//
// Inside that C library, err, errx, verr, verrx, error and error_at_line
// with a status, argp's errors and the like reach its exit by internal
// calls, which no seed sees: left alone, that exit runs the namespace's
// list of exit handlers (the seed sends every registration to the
// program's, so it holds none) and flushes the namespace's streams, and the
// program's handlers and buffered output are lost.
#pragma once

namespace vek_talvo {

// Registers, on the exit list of the C library behind `copy` (the copy of
// the loader in the namespace, whose vek_talvo_namespace_init is
// `hookInCopy`), a handler that ends the process by the program's exit with
// the same status. Only when `seeded`: without the seed the namespace's exit
// is the handler's own.
void handExitsToProgram(void *copy, void (*hookInCopy)(), bool seeded) noexcept;

} // namespace vek_talvo
