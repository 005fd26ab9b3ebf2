// vek-talvo-stubs --program PROGRAM --shim DIR: the shims of every library
// in the program's tree that can be delay-loaded soundly for it, written
// all or none, with a line for each library and one for the whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct ProgramRequest {
  std::string program;
  std::string dir;
  std::optional<std::string> runtime;
  bool verbose = false;
  std::optional<std::string> launcher;          // --launcher FILE
  std::optional<std::vector<std::string>> check; // --check -- ARGS
};

// Returns the exit status: 0 written, 1 the program or its tree cannot be
// used (said on standard error).
int programShims(const ProgramRequest &request);

} // namespace vek_talvo
