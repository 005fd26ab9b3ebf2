// vek-talvo-stubs --program ... --check -- ARGS: the program run with ARGS
// without the shims and with them; the exit status and both output streams
// must be the same. The first run with the shims tells which libraries the
// run loaded anyway (their shims gain nothing), then runs in turn, without
// and with, time it.
#pragma once

#include <string>
#include <vector>

namespace vek_talvo {

struct CheckRequest {
  std::string program;
  std::vector<std::string> args;
  std::string shimDir;                // the shims under test
  std::vector<std::string> libraries; // the real file of each shim there
};

// Which of `libraries` the run with the shims loaded, by index; false,
// with what differed, when the runs differ or cannot be made.
bool checkOnce(const CheckRequest &request, std::vector<std::size_t> &loadedAnyway, std::string &why);

// The median run time in seconds without and with the shims, over `pairs`
// runs of each in turn, every run compared with the first; false, with
// what differed, when one differs.
bool timeRuns(const CheckRequest &request, int pairs, double &without, double &with, std::string &why);

} // namespace vek_talvo
