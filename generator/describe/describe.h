// vek-talvo-stubs --describe: what a shim, a stub file (its source or what
// it was assembled or linked into) serves, read from the manifest the
// generator records in it, and which loader it needs.
#pragma once

#include <string>

namespace vek_talvo {

// Prints the description to standard output, as text or as JSON; on
// failure prints nothing there and says why in `why`. Returns the exit
// status: 0 described, 1 the file cannot be read or holds no manifest.
int describe(const std::string &path, bool json, std::string &why);

} // namespace vek_talvo
