#include "plan/output_names.h"

#include "quoted_text.h"

#include <cstdio>
#include <map>
#include <set>

namespace vek_talvo {
namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool digit(char c) { return c >= '0' && c <= '9'; }

bool hasControl(const std::string &text) {
  for (const unsigned char c : text) {
    if (control(c)) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string shown(const std::string &text) { return quotedText(text); }

std::string noted(const std::string &name) {
  for (const unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '\\') {
      return shown(name);
    }
  }
  return name.empty() ? shown(name) : name;
}

bool plainFileName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         !hasControl(name);
}

std::optional<std::string> symbolNameProblem(const std::string &name) {
  if (name.empty()) {
    return std::string("is empty");
  }
  if (name[0] == '.') {
    // .L names are the assembler's local labels, and .text and the like
    // its sections.
    return std::string("begins with '.', which the assembler keeps for its own labels and sections");
  }
  if (name[0] == '%') {
    // Where the output refers to the name (a data object's pointer), the
    // assembler reads "%rip" and the like as the register, quotes or not.
    return std::string("begins with '%', which the assembler reads as a register where the name is referred to");
  }
  if (hasControl(name)) {
    // The assembler takes no escapes for them in a symbol name.
    return std::string("holds a control character, which no assembler symbol name can hold");
  }
  if (name.find('@') != std::string::npos) {
    return std::string("holds '@', which the assembler and the linker read as a version");
  }
  if (name.rfind("vek_talvo_", 0) == 0) {
    return std::string("begins with vek_talvo_, which the stubs keep for their own names");
  }
  return std::nullopt;
}

std::optional<std::string> versionNodeProblem(const std::string &name) {
  // The linker's version scripts take node names of this form, and no
  // quoting.
  bool ok = !name.empty() && (letter(name[0]) || name[0] == '_' || name[0] == '.');
  for (std::size_t i = 1; ok && i < name.size(); ++i) {
    ok = letter(name[i]) || digit(name[i]) || name[i] == '_' || name[i] == '.';
  }
  if (ok) {
    return std::nullopt;
  }
  return std::string("is not a name that a linker version script can hold (letters, digits, '_' "
                     "and '.', not beginning with a digit)");
}

std::optional<std::string> unwritable(const LibraryExports &exports, const std::vector<Stub> &stubs, bool shim) {
  for (const Stub &stub : stubs) {
    if (const auto problem = symbolNameProblem(stub.name)) {
      return "the symbol name " + shown(stub.name) + " " + *problem;
    }
  }
  if (!shim) {
    return std::nullopt;
  }
  // A shim defines each name once by default: unversioned, or at one
  // version (a linker makes no library with more).
  std::map<std::string, std::string> defaults;
  for (const Stub &stub : stubs) {
    if (!stub.defaultVersion && !stub.version.empty()) {
      continue;
    }
    const std::string version = stub.version.empty() ? "unversioned" : "at " + shown(stub.version);
    if (const auto [first, added] = defaults.emplace(stub.name, version); !added) {
      return "the symbol name " + shown(stub.name) + " has two default definitions (" +
             first->second + " and " + version + "), which a shim cannot hold";
    }
  }
  // Its version script defines each node once, after the nodes it inherits
  // from, as the library's linker did.
  std::set<std::string> defined;
  for (const VersionNode &node : exports.versionNodes) {
    std::vector<std::string> names = node.parents;
    names.insert(names.begin(), node.name);
    for (const std::string &name : names) {
      if (const auto problem = versionNodeProblem(name)) {
        return "the version name " + shown(name) + " " + *problem;
      }
    }
    for (const std::string &parent : node.parents) {
      if (defined.count(parent) == 0) {
        return "the version " + shown(node.name) + " inherits from " + shown(parent) +
               ", which the library does not define before it";
      }
    }
    if (!defined.insert(node.name).second) {
      return "the version " + shown(node.name) + " is defined twice";
    }
  }
  for (const Stub &stub : stubs) {
    if (const auto problem = versionNodeProblem(stub.version); problem && !stub.version.empty()) {
      return "the version name " + shown(stub.version) + " " + *problem;
    }
  }
  return std::nullopt;
}

} // namespace vek_talvo
