/*
 * Groups a library's exports by name, with the default version in front, and turns each name into
 * stubs or into a note that says why it has none. The whole-library and the listed route share
 * this grouping and one helper that makes the stubs. They part on a name that cannot be stubbed:
 * the first notes it and goes on, the second stops with a reason. Symbol lists are also read here.
 */
#include "plan/stub_selection.h"

#include "plan/output_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace vek_talvo {
namespace {

// Every export of one name: its versions, the default one first.
using ByName = std::map<std::string, std::vector<const ExportedSymbol *>>;

// The lists point into `exports`, which must outlive them. A name gets its entry together with its
// first symbol, so front() is valid for each.
ByName byName(const LibraryExports &exports) {
  ByName names;
  for (const ExportedSymbol &symbol : exports.symbols) {
    names[symbol.name].push_back(&symbol);
  }
  for (auto &[name, versions] : names) {
    // Stable, so that the other versions keep the order in which they were read: V1, default V2,
    // V0 becomes V2, V1, V0.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const ExportedSymbol *a, const ExportedSymbol *b) {
                       return a->defaultVersion && !b->defaultVersion;
                     });
  }
  return names;
}

std::string kindWords(const ExportedSymbol &symbol) {
  switch (symbol.kind) {
  case SymbolKind::Data:
    return describeData(symbol.name);
  case SymbolKind::Tls:
    return "TLS";
  case SymbolKind::Untyped:
    return "no symbol type";
  case SymbolKind::Function:
    break;
  }
  return "function";
}

// Adds the stubs for one name, or says why there are none.
void select(const std::string &name, const std::vector<const ExportedSymbol *> &versions,
            bool shim, Selection &selection) {
  // The front version speaks for the name: if it is not a function, no version is stubbed.
  const ExportedSymbol &first = *versions.front();
  if (first.kind != SymbolKind::Function) {
    selection.notes.push_back("not stubbed (" + kindWords(first) + "): " + noted(name));
    return;
  }
  if (!shim) {
    if (!first.defaultVersion) {
      // Linking against the library cannot bind an old version either.
      selection.notes.push_back("not stubbed (only non-default versions): " + noted(name));
      return;
    }
    selection.stubs.push_back({name, first.version, true, first.variantPcs, first.offset});
    return;
  }
  // A version that comes twice would define the same stub twice, so only its first function is
  // taken.
  std::set<std::string> seen;
  for (const ExportedSymbol *symbol : versions) {
    if (symbol->kind == SymbolKind::Function && seen.insert(symbol->version).second) {
      selection.stubs.push_back({name, symbol->version, symbol->defaultVersion, symbol->variantPcs,
                                 symbol->offset});
    }
  }
}

std::string trimmed(const std::string &line) {
  // Without a '#', find gives npos and substr takes the whole line.
  std::string text = line.substr(0, line.find('#'));
  const char *blanks = " \t\r\n\f\v";
  const std::size_t from = text.find_first_not_of(blanks);
  if (from == std::string::npos) {
    return {};
  }
  return text.substr(from, text.find_last_not_of(blanks) - from + 1);
}

} // namespace

Selection selectAll(const LibraryExports &exports, bool shim) {
  Selection selection;
  for (const auto &[name, versions] : byName(exports)) {
    select(name, versions, shim, selection);
  }
  return selection;
}

std::optional<Selection> selectListed(const LibraryExports &exports,
                                      const std::vector<std::string> &names, bool shim,
                                      std::string &why) {
  const ByName all = byName(exports);
  Selection selection;
  std::set<std::string> done;
  for (const std::string &name : names) {
    if (!done.insert(name).second) {
      continue;
    }
    const auto found = all.find(name);
    if (found == all.end()) {
      why = noted(name) + " is not exported by the library";
      return std::nullopt;
    }
    const ExportedSymbol &first = *found->second.front();
    if (first.kind != SymbolKind::Function) {
      why = noted(name) + " is not a function (" + kindWords(first) + "), which stubs cannot serve";
      return std::nullopt;
    }
    // Refused before select is called, which would only leave a note.
    if (!shim && !first.defaultVersion) {
      why = noted(name) + " has only non-default versions, which linking cannot bind";
      return std::nullopt;
    }
    select(name, found->second, shim, selection);
  }
  return selection;
}

std::optional<std::vector<std::string>> readSymbolList(const std::string &path, std::string &why) {
  struct stat status {};
  // On Linux a directory can be opened for reading and fails only on the first read, so it is told
  // apart here.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    why = "is a directory";
    return std::nullopt;
  }
  std::ifstream in(path);
  if (!in) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (std::string name = trimmed(line); !name.empty()) {
      names.push_back(name);
    }
  }
  // getline ends the loop at the end of the file and on a read error alike; bad() tells the error.
  if (in.bad()) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  return names;
}

} // namespace vek_talvo
