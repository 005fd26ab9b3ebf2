// Running the program for --check: its exit status, what it writes on its
// two output streams, and how long it took, with LD_LIBRARY_PATH set as
// asked and the rest of the environment as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct RunResult {
  std::string status; // "exit 0", "signal 11"
  std::string out;
  std::string err;
  double seconds = 0; // from its start to its end, wall clock
};

struct RunSettings {
  std::optional<std::string> libraryPath; // LD_LIBRARY_PATH; nothing: unset
  std::vector<std::string> more;          // "NAME=value", added
};

// Runs `program` with `args`, its standard input empty. Returns false,
// with the reason, when it cannot be started.
bool runProgram(const std::string &program, const std::vector<std::string> &args, const RunSettings &settings,
                RunResult &result, std::string &why);

} // namespace vek_talvo
