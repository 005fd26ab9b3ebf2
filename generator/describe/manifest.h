// What a stub set or a shim serves, recorded in the file itself (a section
// of its own, not loaded at run time) for vek-talvo-stubs --describe: the
// library, its SONAME and load name, each function and data object with its
// version, and what was left out and why.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek_talvo {

struct Manifest {
  struct Served {
    std::string name;
    std::string version;
    bool defaultVersion = true;
    unsigned long long size = 0; // data objects only
  };
  struct LeftOut {
    std::string name;
    std::string reason;
  };
  std::string kind; // "shim" or "stubs"
  std::string library;
  std::string soname;
  std::string loadName;
  std::vector<Served> functions;
  std::vector<Served> data;
  std::vector<LeftOut> leftOut;
};

// The section that holds the manifests of a file: the linker puts those of
// all the stub files it links one after the other.
extern const char kManifestSection[];

// The manifest as assembler source of its section.
std::string manifestSource(const Manifest &manifest);

// Every manifest in the section's bytes, in order. Returns nothing if the
// bytes are not manifests.
std::optional<std::vector<Manifest>> parseManifests(const std::string &bytes);

// "not stubbed (REASON): NAME", as the selection words it, as a left-out entry.
Manifest::LeftOut leftOutFromNote(const std::string &note);

} // namespace vek_talvo
