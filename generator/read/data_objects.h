// The data objects a shim serves: each exported object of the library, with
// its initial bytes and every pointer in it that the library's dynamic
// relocations fill, each kept as the same kind of reference.
#pragma once

#include "write/stub_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

// One name an object is exported under.
struct DataName {
  std::string name;
  std::string version;        // empty: unversioned
  bool defaultVersion = true; // name@@version; false: name@version
  bool weak = false;
  bool unique = false; // STB_GNU_UNIQUE: one copy in the whole process
  std::uint64_t size = 0; // this name's own size: an alias may cover less
};

// A pointer-sized reference at `offset` in the object.
struct DataReference {
  enum class Kind {
    Stub,     // the shim's stub `stub`, as a local address
    ByName,   // `name` (with `version`) of this library, bound by the dynamic loader
    External, // `name`@`version` of another library
  };
  std::uint64_t offset = 0;
  Kind kind = Kind::Stub;
  std::size_t stub = 0;
  std::string name;
  std::string version;
  bool weak = false;
  std::int64_t addend = 0;
};

struct DataObject {
  enum class Placement { ReadOnly, RelroData, Data, Bss };
  std::vector<DataName> names; // at least one; aliases share the object
  std::uint64_t size = 0;
  std::uint64_t alignment = 1;
  Placement placement = Placement::Data;
  std::vector<unsigned char> bytes; // `size` of them, but for .bss
  std::vector<DataReference> references; // by offset
};

struct LeftOutObject {
  std::string name; // with @version or @@version where versioned
  std::string reason;
};

struct LibraryData {
  std::vector<DataObject> served;
  std::vector<LeftOutObject> leftOut;
  // The libraries the served references name (from the version needs), for
  // the link; the shim records them only if a reference binds there.
  std::vector<std::string> neededFiles;
  // How many of them, first, a versioned reference names: those must stay
  // needed even when every reference to one is weak.
  std::size_t versionedFiles = 0;
};

// Reads the exported data objects of the shared object at `path`, which
// readExports has already read. `stubs` are the functions the shim serves:
// a pointer to any other function of the library cannot be served. Returns
// nothing, with the reason, only when the file cannot be read at all.
std::optional<LibraryData> readDataObjects(const std::string &path, const std::vector<Stub> &stubs,
                                           std::string &why);

// The object's name as readelf shows it: name, name@version, name@@version.
std::string displayName(const DataName &name);

} // namespace vek_talvo
