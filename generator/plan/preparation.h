// One library read and what its stubs or shim serve chosen, before
// anything is written: the command line prepares every library first, so
// that a set is written whole or not at all.
#pragma once

#include "describe/manifest.h"
#include "place/shim_builder.h"
#include "plan/stub_selection.h"
#include "read/data_objects.h"
#include "read/elf_exports.h"

#include <optional>
#include <string>

namespace vek_talvo {

struct PrepareOptions {
  bool shim = false;          // a shim, else plain stubs
  bool defaultOutput = false; // plain stubs named after the SONAME
  std::optional<std::string> loadName;
  std::optional<std::string> symbols; // --symbols FILE
};

// One library read, and what its stubs or shim serve chosen.
struct Prepared {
  std::string library;
  std::string soname;
  LibraryExports exports;
  Selection selection;
  LibraryData data; // for a shim
  Manifest manifest;
  std::size_t dataExported = 0; // for a shim: its data objects, served or not
};

// Why a library cannot be served: the file or name it is about, and why.
struct Problem {
  std::string what;
  std::string why;
};

// 0 when the library can be served; otherwise the exit status, with the
// problem in `problem`.
int prepare(const PrepareOptions &options, const std::string &library, Prepared &out, Problem &problem);

// What was left out, on standard error: one line, or with `verbose` one a
// symbol.
void report(const Prepared &prepared, bool verbose);

// How much a shim serves, in words.
std::string served(const Prepared &prepared);

// The request that builds the prepared library's shim in `dir`.
ShimRequest shimRequest(const Prepared &prepared, const std::string &dir,
                        const std::optional<std::string> &runtime);

// The same, taking the prepared library's data objects rather than copying
// them: the request holds them until its shim's source is written.
ShimRequest shimRequest(Prepared &&prepared, const std::string &dir, const std::optional<std::string> &runtime);

} // namespace vek_talvo
