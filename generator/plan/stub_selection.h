// Which of a library's exports become stubs, and what is said of the rest.
#pragma once

#include "read/elf_exports.h"
#include "write/stub_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct Selection {
  std::vector<Stub> stubs;
  std::vector<std::string> notes; // "not stubbed (data object): xmlFree", one a symbol
};

// Stubs for every function the library exports. Plain stubs bind the
// version that linking against the library would bind (the default one, or
// none); a shim serves every version, as the library does.
Selection selectAll(const LibraryExports &exports, bool shim);

// Stubs for the listed names only. Each must be a function that the
// library exports; otherwise returns nothing and says why in `why`.
std::optional<Selection> selectListed(const LibraryExports &exports,
                                      const std::vector<std::string> &names, bool shim,
                                      std::string &why);

// The names in a symbol list: one a line, blanks around them and "#"
// comments ignored. Returns nothing, with the reason, if it cannot be read.
std::optional<std::vector<std::string>> readSymbolList(const std::string &path, std::string &why);

} // namespace vek_talvo
