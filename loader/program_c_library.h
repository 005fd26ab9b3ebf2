// The program's own C library, opened into the namespace by its file.
//
// Every namespace shares the one dynamic loader, and a C library speaks to
// it through interfaces that only its own build knows (the numbering of the
// tunables, the layout of the loader's globals). Found by the namespace's
// search, libc.so.6 is whichever file the search meets first: for a program
// that runs with a C library of its own (its own dynamic loader and RUNPATH,
// or a cross toolchain's copy under an emulator) that is another build than
// the dynamic loader's, and its start-up breaks the process (a stack
// smashing abort, a hang). Opened first, by the path the program's copy was
// loaded from, it is the one every later need of libc.so.6 in the namespace
// binds to.
#pragma once

#include <dlfcn.h>

namespace vek_talvo {

struct CLibraryOpen {
  // The namespace's C library, or null when it could not be opened, or was
  // not tried (the program's C library has no absolute path to open it by:
  // the namespace's search then finds one, as it always did).
  void *handle = nullptr;
  bool failed = false;
  // Why it failed, for the line "could not dlmopen libc: <reason>".
  char reason[512] = "";
};

// Opens it into `lmid` (LM_ID_NEWLM for a namespace of its own), after
// checking that the file at that path is still the program's build: a C
// library upgraded on disk since the program started would be another build
// again, and is refused.
CLibraryOpen openProgramCLibrary(Lmid_t lmid) noexcept;

} // namespace vek_talvo
