// Writing an output file whole or not at all.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace vek_talvo {

// Writes `text` to a temporary file beside `path`, then renames it into
// place, so that `path` is never left half written; the file gets `mode`
// less the umask. Returns false, with the reason, when it cannot.
bool writeWhole(const std::string &path, const std::string &text, std::string &why, unsigned mode = 0666);

// The same for a text that `write` puts out piece by piece, so that a large
// one is never held whole.
bool writeWhole(const std::string &path, const std::function<void(std::ostream &)> &write, std::string &why,
                unsigned mode = 0666);

// Whether `path` names the file `other` names (through links too): a
// file that is there and that writing `path` would replace.
bool sameFile(const std::string &path, const std::string &other);

} // namespace vek_talvo
