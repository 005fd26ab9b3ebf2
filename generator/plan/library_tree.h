// A program's tree of shared objects, found as the dynamic linker would
// find them at start-up, without running any of its code: each DT_NEEDED
// name searched in DT_RPATH (of the needing object and those that loaded
// it, when it has no DT_RUNPATH), LD_LIBRARY_PATH, DT_RUNPATH, the
// dynamic linker's cache and the default folders, with $ORIGIN, $LIB and
// $PLATFORM expanded; a name matches an object loaded already by the name
// it was loaded as, by its SONAME, or as the same file.
#pragma once

#include "read/object_links.h"

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

// Where a search found a needed name.
enum class FoundThrough {
  Path,        // the name holds a '/': that file, no search
  Loaded,      // an object of the tree already, by name or SONAME
  Rpath,       // DT_RPATH: searched before LD_LIBRARY_PATH
  LibraryPath, // LD_LIBRARY_PATH
  Runpath,     // DT_RUNPATH
  Cache,       // the dynamic linker's cache
  Default,     // the default folders
};

struct TreeEdge {
  std::size_t from = 0; // the needing object
  std::size_t to = 0;
  std::string name; // as DT_NEEDED has it
  // What a search from this object would find first, even where the
  // object was loaded already: a later start may search in another order.
  FoundThrough through = FoundThrough::Default;
  std::size_t rpathOwner = 0; // for Rpath: the object whose DT_RPATH it was
  bool byCapability = false;  // in a folder the processor's capabilities pick
  bool relative = false;      // through a folder relative to the current one
};

struct TreeObject {
  std::string path; // as the dynamic linker opens it
  ObjectLinks links;
  std::size_t loader = 0; // the object whose need loaded it first (itself for the program)
  std::vector<std::string> names; // the names it was loaded as
};

struct LibraryTree {
  // The program first, then every object in the order the dynamic linker
  // loads them, breadth first: the global scope's order.
  std::vector<TreeObject> objects;
  std::vector<TreeEdge> edges; // in the order they were searched
  std::optional<std::size_t> interpreter;
};

struct TreeSearch {
  std::optional<std::string> libraryPath; // LD_LIBRARY_PATH, as it will be
  std::string cache = "/etc/ld.so.cache";
};

// The tree of `program`; nothing, with the reason, when the program or a
// library it needs cannot be found or read.
std::optional<LibraryTree> resolveTree(const std::string &program, const TreeSearch &search, std::string &why);

// The first of $ORIGIN, $LIB and $PLATFORM (or in braces) that `text`
// holds, as the dynamic linker would replace it in a search list, or
// nothing.
std::optional<std::string> dynamicStringToken(const std::string &text);

// The words for where a search found a library: "DT_RPATH of X" and so on.
std::string foundThroughText(const LibraryTree &tree, const TreeEdge &edge);

} // namespace vek_talvo
