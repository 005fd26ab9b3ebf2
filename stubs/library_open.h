// Opening the library of a stub set, once, into the process's one namespace
// for delay-loaded libraries.
#pragma once

#include "stub_table.h"

namespace vek_talvo {

// Reads what another thread may have published.
template <class T> T loadAcquire(T *where) noexcept { return __atomic_load_n(where, __ATOMIC_ACQUIRE); }

// Why a load name that finds the module holding the stubs cannot serve.
constexpr const char kLeadsBack[] =
    "the load name finds the module that holds the stubs itself, not the library";

struct Opened {
  void *handle = nullptr;
  int error = 0;                // an errno value, when handle is null
  const char *reason = nullptr; // why, when handle is null: valid until
                                // this thread's next dl call
};

// The set's library. One thread opens it while threads that race it wait
// for its handle (a thread already inside the open, or one that waited too
// long, opens it beside it: the first handle stored is kept). A library
// that failed to open stays failed, with its first reason.
Opened openLibrary(StubSet &set) noexcept;

} // namespace vek_talvo
