// Building a shim: a shared object with a library's SONAME, exports and
// version nodes, made of that library's stubs, the stubs' run-time part and
// a reference to the loader, linked by the C compiler driver at hand.
#pragma once

#include "read/elf_exports.h"
#include "write/stub_writer.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vek_talvo {

struct ShimRequest {
  std::string dir;                       // made when missing
  std::string library;                   // the file the shim stands for
  std::string soname;                    // the shim's SONAME and file name
  std::string loadName;                  // what its stubs pass to the loader
  std::vector<Stub> stubs;               // exported, with their versions
  std::string buildId;                   // the library's GNU build-id
  std::vector<VersionNode> versionNodes; // every version the library defines
  // Writes its data objects and record, after the stubs, into the source
  // as it is written; nothing for none.
  std::function<void(std::ostream &)> dataSource;
  std::vector<std::string> dataLibraries; // what their references may bind to
  std::size_t versionedDataLibraries = 0; // the first of them, named by a version
  Architecture architecture = Architecture::X86_64;
  std::optional<std::string> runtime;    // --runtime: the run-time part's folder
};

// Writes DIR/SONAME whole, or not at all: never in place of the library
// itself nor of any file but an earlier shim of the same SONAME, and a
// directory it made for it is gone again when it fails. Returns false, with
// the reason, when it cannot.
bool buildShim(const ShimRequest &request, std::string &why);

// Builds every shim, all in one directory, or none: each is linked before
// any is put in place.
bool buildShims(const std::vector<ShimRequest> &requests, std::string &why);

// The same for `count` shims whose requests `source` makes one at a time,
// when each is about to be linked, so that a large set holds few at once.
// A source that fails says why in its last argument.
using ShimSource = std::function<bool(std::size_t, ShimRequest &, std::string &)>;
bool buildShims(std::size_t count, const ShimSource &source, std::string &why);

} // namespace vek_talvo
