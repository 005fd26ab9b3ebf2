// The launcher of a program's shims: a small POSIX sh script that runs the
// program with the shims' folder in front of LD_LIBRARY_PATH, for its
// children too, as they inherit the variable.
#pragma once

#include <string>

namespace vek_talvo {

// The script's text, for the program and the folder of its shims, both
// absolute.
std::string launcherScript(const std::string &program, const std::string &dir);

// Writes the launcher at `path`, whole, executable; never in place of the
// program itself. Returns false, with the reason, when it cannot.
bool writeLauncher(const std::string &path, const std::string &program, const std::string &dir, std::string &why);

} // namespace vek_talvo
