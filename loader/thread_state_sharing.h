// Thread-local state and the environment across the namespace boundary.
//
// The namespace's C library reaches its errno, h_errno and ctype caches
// through initial-exec GOT slots, each holding the variable's offset from
// the thread pointer. Pointing those slots at the offsets of the program's
// C library's own variables makes the two libraries use one errno and one
// set of caches in every thread, whoever created it: the namespace's copy
// otherwise fills its caches only on the thread that opened it and on the
// threads it starts itself, and classifying or formatting crashes anywhere
// else. Its environ slot, likewise pointed at the program's variable, lets it
// see every later change of the environment, and no freed array.
#pragma once

namespace vek_talvo {

// What could not be shared; null members mean it was.
struct SharingGaps {
  const char *threadState = nullptr;
  const char *environment = nullptr;
  // The thread's locale, errno and the resolver's state as the rest of the
  // C library's family reaches them: shared only with the thread state.
  const char *threadLocale = nullptr;
  // The namespace's uselocale, to run on threads that enter it when the
  // thread state is its own; null when it is shared.
  void *namespaceUselocale = nullptr;
};

// Rewrites the slots of the C library that the copy of the loader behind
// `copy` brought into its namespace. The thread-local slots are rewritten
// only when that C library is the same build as the program's, and only all
// of them or none; the environment is shared in any case.
SharingGaps shareThreadState(void *copy) noexcept;

// Points the slots of every object of the namespace that reach the C
// library's errno, h_errno, resolver state, ctype caches or thread locale at
// the program's: libm and libresolv have slots of their own, and may come
// in with the target, with a stub set's library or when the library opens
// one itself. Does nothing unless the thread state was shared. Any thread;
// keeps errno.
void shareNamespaceObjects() noexcept;

// Says on one line each what was not shared.
void reportGaps(const SharingGaps &gaps) noexcept;

// When the thread-local state could not be shared: fills the namespace's
// caches for the calling thread. Otherwise does nothing.
void prepareThisThread() noexcept;

} // namespace vek_talvo
