// Runs scenario cases, each in a fresh process, and compares what they print.
#pragma once

#include <ostream>
#include <string>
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
};

struct Case {
  std::string name;
  std::vector<std::string> env;   // "NAME=value"; "NAME" alone unsets
  std::vector<std::string> steps; // scenario steps
  std::string out;                // expected standard output
  std::string err;                // expected standard error
  std::string trace = {};         // expected seam trace; implies kSeam
  std::string status = "exit 0";  // or "signal 6"
  unsigned flags = 0;
};

struct Outcome {
  std::string out;
  std::string err;
  std::string trace;
  std::string status;
  std::string tool; // valgrind's report, when run under it
};

// Why the case cannot run in this build, or empty.
std::string skipReason(const Case &c);

// Runs the case in a fresh process, in a fresh temporary directory.
// Placeholders in its steps, environment and expectations are expanded:
// @A@ @B@ the two fixture targets, @FIX@ their directory, @LOADER@ the
// loader as the scenario loads it and @LOADER_DIR@ its directory,
// @SEAM_FAULT@ the object the seam fails with, @TMP@ the case's own
// directory and @LONG@ a path in it longer than PATH_MAX; the result is
// expanded likewise in the returned expectations.
Outcome run(const Case &c, Case &expanded);

// Runs the case and checks every expectation with GoogleTest assertions.
void check(const Case &c);

// Shows a case by its name in GoogleTest's messages.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Case names as GoogleTest parameter names.
struct CaseName {
  template <class Info> std::string operator()(const Info &info) const {
    return info.param.name;
  }
};

} // namespace vt_test
