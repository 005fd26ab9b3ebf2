// Which of a library's data objects its shim leaves out: a program that
// uses one of them does not start with the shim in front of the library.
#pragma once

#include "read/data_objects.h"

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

// The objects that `--shim` would leave out of the library's shim, the
// thread-local ones among them, each with its name, version and reason.
// Nothing, with the reason, when the library cannot be read.
std::optional<std::vector<LeftOutObject>> objectsLeftOut(const std::string &library, std::string &why);

// The line that says so, without the program's name: "a program that uses
// A, B will not start with this shim"; empty when nothing is left out.
std::string wontStartLine(const std::vector<LeftOutObject> &leftOut);

} // namespace vek_talvo
