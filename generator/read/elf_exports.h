// What a shared object exports, read from its dynamic symbol table.
#pragma once

#include "read/architecture.h"

#include <cstdint>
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
  // A plain function's value (its offset from the library's load address);
  // 0 for an indirect function, whose value is its resolver's.
  std::uint64_t offset = 0;
};

// A version the library defines, as its version definition section has it.
struct VersionNode {
  std::string name;
  std::vector<std::string> parents; // the nodes it inherits from, in order
  bool weak = false;                // VER_FLG_WEAK: a node without symbols
};

struct LibraryExports {
  Architecture architecture = Architecture::X86_64;
  std::string soname;                    // empty when it has none
  std::vector<ExportedSymbol> symbols;   // defined, global or weak, visible
  std::vector<VersionNode> versionNodes; // the versions it defines, in order
  std::string buildId;                   // its GNU build-id's bytes, or empty
};

// Reads the exports of the shared object at `path`. On failure returns
// nothing and says why in `why`, in words that follow the file's name. Every
// table is read within its section, whatever its counts and links say.
std::optional<LibraryExports> readExports(const std::string &path, std::string &why);

// What a data symbol is, for the note about it: "C++ vtable" and so on, or
// "data object".
std::string describeData(const std::string &name);

} // namespace vek_talvo

namespace vek_talvo {

// Whether the file at `path` is a shim that this generator built for that
// SONAME: a shared object with the SONAME and the stubs' table section.
bool isShim(const std::string &path, const std::string &soname);

} // namespace vek_talvo
