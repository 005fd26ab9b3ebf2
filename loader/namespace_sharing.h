// Stdio, and the locale, across the namespace boundary. A namespace has a C library of its
// own, with its own streams, and the process's exit flushes only the base
// namespace's: what a target in the namespace printed or left in a file it
// never closed would be lost.
#pragma once

namespace vek_talvo {

// Points the standard streams of the C library that the copy of the loader
// behind `copy` brought into its namespace at this process's own, so that
// what the target writes to them lands in order with the program's output.
// Also arranges for that C library's other streams to be flushed when this
// object ends: at exit, after every destructor in the namespace has run, or
// when this object is unloaded.
void shareStandardStreams(void *copy) noexcept;

// Sets the locale of that C library to this process's current one: a
// namespace's C library starts in the "C" locale whatever the program chose,
// and a target that converts text by the locale (a URL's host name to its
// ASCII form, say) would read the program's input wrongly.
void shareLocale(void *copy) noexcept;

// Turns on the stream locks of that C library, which it turns on only when
// it starts a thread itself (threads of the namespace are started by the
// program's C library). Without the locks, two threads writing to a stream
// the target opened lose bytes. It does what that C library's first
// pthread_create does for them, without a thread: turns the locks on
// (_IO_enable_locks) and clears __libc_single_threaded, which code built
// against it reads to skip atomic operations. A C library without those
// names (another build) gets a thread started and joined through its own
// pthread_create, as before.
void enableStreamLocking(void *copy) noexcept;

// Has the program's fork take that C library's list of streams around the
// fork, and start the child with it free: otherwise a child forked while a
// thread of the library's opens or closes a stream finds the list locked
// for ever, and hangs at its exit, which flushes every stream.
void lockStreamsAcrossFork(void *copy) noexcept;

} // namespace vek_talvo
