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
  // The namespace's C library; null when it was not opened. A failure to
  // open it is left to the copy of the loader to meet and report, and a
  // C library without an absolute path to open it by is not tried: the
  // namespace's search then finds one, as it always did.
  void *handle = nullptr;
  // Whether it is the program's build, as the file's build-id says.
  bool sameBuild = false;
  // Refused, for the line "could not dlmopen libc: <reason>".
  bool refused = false;
  char reason[512] = "";
};

// Opens it into `lmid` (LM_ID_NEWLM for a namespace of its own), after
// checking that the file at that path is still the program's build: a C
// library upgraded on disk since the program started would be another build
// again, and is refused. A file without a build-id is opened all the same,
// as of another build.
CLibraryOpen openProgramCLibrary(Lmid_t lmid) noexcept;

} // namespace vek_talvo
