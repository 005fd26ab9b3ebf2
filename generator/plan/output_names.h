// What the output can hold of the strings read from a library: its SONAME,
// symbol names and version names are untrusted data, written only where the
// output's syntax holds them exactly, or refused.
#pragma once

#include "read/elf_exports.h"
#include "write/stub_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

// The string in double quotes, with C escapes for quotes, backslashes,
// control characters and bytes outside ASCII: safe on any terminal.
std::string shown(const std::string &text);

// A name as a note shows it: bare when it is printable ASCII with nothing
// that needs quoting, else as shown().
std::string noted(const std::string &name);

// Whether the string can be a file name of its own: not empty, no '/', not
// "." or "..", no control characters.
bool plainFileName(const std::string &name);

// Why the assembler cannot define or refer to a symbol of this name, or
// nothing: it begins with '.' or '%', holds a control character or '@', or
// is one of the stubs' own names.
std::optional<std::string> symbolNameProblem(const std::string &name);

// Why a linker version script cannot name this version node, or nothing.
std::optional<std::string> versionNodeProblem(const std::string &name);

// Why a string of the library's cannot be written into the output, or
// nothing: every stub's name, and for a shim, whose version script and
// .symver lines hold them, every version name and how the versions hang
// together.
std::optional<std::string> unwritable(const LibraryExports &exports, const std::vector<Stub> &stubs, bool shim);

} // namespace vek_talvo
