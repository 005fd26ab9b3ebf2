// Runs scenario cases, each in a fresh process, and compares what they print.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vt_test {

enum CaseFlags : unsigned {
  kHosted = 1u << 0,   // the scenario dlopens the loader itself (host-open)
  kIsolated = 1u << 1, // opens a second namespace: no sanitizer runtime there
  kOrigin = 1u << 2,   // relies on the loader's RUNPATH search, which a
                       // sanitizer's dlopen interceptor hides
  kNative = 1u << 3,   // limits the address space: neither under a
                       // sanitizer's shadow memory nor under valgrind
  kSeam = 1u << 4,     // needs the interposing seam preloaded, for its faults;
                       // a case with a trace gets it in any case
  kUnwrapped = 1u << 5, // depends on the library search path, which valgrind
                        // changes
  kPiped = 1u << 6,     // standard output is a pipe, not a file
  kAvx = 1u << 7,       // calls with 256-bit vectors: needs a CPU with AVX
  kAvx512 = 1u << 8,    // calls with 512-bit vectors: needs AVX-512F
  kShim = 1u << 9,      // a shim in front of an unsanitized program
  kSystem = 1u << 10,   // runs a program of the system's, not one of ours
  kSmallStack = 1u << 11, // runs code on the smallest thread stack, which a
                          // sanitizer's instrumented frames overflow
  kOwnHeap = 1u << 12,    // preloads a heap of the program's own in front of
                          // the C library's, where a sanitizer's must be
  kSharing = 1u << 13,    // isolated, needs what the seed and the slots share
                          // (heap, thread state, environ) or tests them:
                          // not where the architecture has no port
  kSetxid = 1u << 14,     // changes the process's ids while other threads run,
                          // which glibc does by signalling each of them
  kRealLibrary = 1u << 20,  // loads a real library of the system's (zlib,
                            // libxml2, libcurl, Z3): not where the archive
                            // has none for this architecture
};

// Expectations are exact, but for these placeholders, expanded before the
// comparison:
//   @A@ @B@        the two fixture targets; @FIX@ their directory
//   @SEED_FILLING@ the loader's look-ups of the program's functions for the
//                  seed's table
//   @LOADER@       the loader as the scenario loads it; @LOADER_DIR@ its
//                  directory; @SEED@ the seed beside it
//   @NAMESPACE_SHARING:H@  the loader's look-ups in its copy H (h2, say)
//                  while it makes the namespace share the program's state;
//                  @UNSEEDED_SHARING:H@ the same without a seed
//   @SEAM_FAULT@   the object the seam fails with
//   @TMP@          the case's own directory, also the scenario's working
//                  directory; @LONG@ a path in it longer than PATH_MAX
//   @DLERROR:P@    what this machine's dynamic loader says when it cannot
//                  open P (expanded after the run, while @TMP@ still exists)
//   @DLINFO_ERROR@ what it says of an unknown dlinfo request
//   @CLOSURE:L@    the objects that L brings into a fresh namespace, beyond
//                  the C library and the dynamic loader, in load order
//   @*@            any text within a line (the platform's own words), and
//   @**@           any text at all
//   @STUBS@        the directory of the stub programs; @GENERATOR@ the stub
//                  generator; @SHIMS@ the directory of the shims and their
//                  programs
//   @TREES@        the program-tree fixtures of --program
//   @LD_SO@        the dynamic loader's file name on this architecture
//   @OUTPUT:C@     what the shell command C prints on standard output here,
//                  run before the case (the same program without a shim)
struct Case {
  std::string name;
  std::string program = {};            // empty: the scenario program
  std::vector<std::string> env = {};   // "NAME=value"
  std::vector<std::string> setup = {}; // shell commands run first, in @TMP@
  std::vector<std::string> steps = {}; // the program's arguments
  std::string out = {};                // expected standard output
  std::string err = {};                // expected standard error
  std::string trace = {};              // expected seam trace; implies kSeam
  std::string status = "exit 0";       // or "signal 6"
  unsigned flags = 0;
  // Files the case leaves behind, and what they must hold once it has ended.
  std::vector<std::pair<std::string, std::string>> files = {};
};

struct Outcome {
  std::string out;
  std::string err;
  std::string trace;
  std::string status;
  std::string tool; // valgrind's report, when run under it
  std::vector<std::string> files;
};

// The two places the loader can put its target, for cases that run in both.
struct Mode {
  const char *label;
  const char *env;
  unsigned flags;
};
extern const Mode kModes[2];
inline bool isolated(const Mode &mode) { return (mode.flags & kIsolated) != 0; }

// The fallback warning, byte for byte.
extern const char kWarning[];

// The isolated set-up's calls up to the target, when they all succeed: the
// seed and its namespace, the copy of the loader, its hook, and what its C
// library shares with the program's.
extern const char kIsolatedSetup[];

// Whether text is as expected, with the placeholders "@*@" and "@**@".
bool textMatches(const std::string &expected, const std::string &got);

// Why the case cannot run in this build, or empty.
std::string skipReason(const Case &c);

// Runs the case in a fresh process, in a fresh temporary directory, and
// returns what happened with the case's expectations expanded.
Outcome run(const Case &c, Case &expanded);

// Runs the case and checks every expectation with GoogleTest assertions;
// skips it, visibly, when it cannot run in this build.
void check(const Case &c);

// Runs the case in that many fresh processes, one after another, until one
// fails (fewer under a sanitizer or a wrapping tool, where each costs more).
void checkRepeatedly(const Case &c, int runs);

// Shows a case by its name in GoogleTest's messages.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Case names as GoogleTest parameter names.
struct CaseName {
  template <class Info> std::string operator()(const Info &info) const {
    return info.param.name;
  }
};

} // namespace vt_test
