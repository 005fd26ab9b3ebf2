// Which libraries of a program's tree can be delay-loaded soundly for that
// program, and why each of the others is kept: what the tree needs from a
// library that its shim could not give, and where a shim in front of the
// dynamic linker's search would not be found first.
#pragma once

#include "describe/manifest.h"
#include "plan/library_tree.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

// What a library's shim would serve, or why it cannot be made.
struct ShimOffer {
  std::optional<std::string> refused; // the shim cannot be made: why
  std::vector<Manifest::Served> functions;
  std::vector<Manifest::Served> data;
  std::vector<Manifest::LeftOut> leftOut;
};

struct Choice {
  bool shim = false;
  std::string reason; // for a kept one
};

// The name a library's shim takes, and that a need must use to find it:
// its SONAME, or its file's name. Read from the file: check it with
// plainFileName before it goes into a path.
std::string shimName(const TreeObject &object);

// The reason a library is kept whatever its contents, or nothing: the C
// library family, the dynamic linker, libgcc_s, the loader the shims use.
std::optional<std::string> keptAlways(const LibraryTree &tree, std::size_t object);

// One choice an object of the tree (the program's own is never a shim).
// `offers` has one for each object; only those of libraries not kept
// always are looked at. `shimNeeds` are each shim's needs, as for
// loadedAtStartUp.
// `kept` are libraries kept beforehand, each with its reason (those a
// check's run loaded anyway), by which the others are judged.
std::vector<Choice> chooseShims(const LibraryTree &tree, const std::vector<ShimOffer> &offers,
                                const std::vector<std::vector<std::string>> &shimNeeds,
                                const std::map<std::size_t, std::string> &kept = {});

// The objects loaded at start-up once the chosen libraries are shims: the
// program's tree with each shim's needs in place of its library's (the
// loader, and the libraries its data objects refer to), by object.
std::vector<bool> loadedAtStartUp(const LibraryTree &tree, const std::vector<Choice> &choices,
                                  const std::vector<std::vector<std::string>> &shimNeeds);

} // namespace vek_talvo
