// A path made absolute against the working folder, as given otherwise.
#pragma once

#include <string>

namespace vek_talvo {

// The path as given, made absolute without resolving symbolic links: a shim
// loads the very file it was made from, by the name it was given, and a
// tree's $ORIGIN is the folder the name lies in. Leading "./" are dropped.
std::string absolutePath(const std::string &path);

} // namespace vek_talvo
