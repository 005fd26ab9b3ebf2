// What a shared object exports, read from its dynamic symbol table.
#pragma once

#include "architecture.h"

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

enum class SymbolKind {
  Function, // STT_FUNC and STT_GNU_IFUNC
  Data,     // objects, C++ vtables and typeinfo among them
  Tls,
  Untyped,  // no type: a label the library's author never typed
};

struct ExportedSymbol {
  std::string name;
  std::string version;     // empty: unversioned
  bool defaultVersion = true; // name@@version, or unversioned; false: name@version
  SymbolKind kind = SymbolKind::Function;
  // STO_AARCH64_VARIANT_PCS: called with the vector or SVE convention.
  bool variantPcs = false;
};

struct LibraryExports {
  Architecture architecture = Architecture::X86_64;
  std::string soname;                    // empty when it has none
  std::vector<ExportedSymbol> symbols;   // defined, global or weak, visible
  std::vector<std::string> versionNodes; // the versions it defines, in order
};

// Reads the exports of the shared object at `path`. On failure returns
// nothing and says why in `why`, in words that follow the file's name.
std::optional<LibraryExports> readExports(const std::string &path, std::string &why);

// What a data symbol is, for the note about it: "C++ vtable" and so on, or
// "data object".
std::string describeData(const std::string &name);

} // namespace vek_talvo
