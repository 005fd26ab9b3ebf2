// The assembler source of a stub set: one stub a function, its slot, its
// lazy entry, and the table that the run-time part reads.
#pragma once

#include <string>
#include <vector>

namespace vek_talvo {

struct Stub {
  std::string name;           // the library's name for the function
  std::string version;        // the version it binds, or empty
  bool defaultVersion = true; // for a shim: name@@version, else name@version
};

struct StubPlan {
  std::string library;  // the file the stubs were made from, for the heading
  std::string loadName; // what the stubs pass to vek_talvo_stub_dlopen
  std::vector<Stub> stubs;
  // A shim exports its stubs, with the library's versions, for programs
  // linked against the library; plain stubs are hidden and unversioned.
  bool shim = false;
};

// GNU assembler source for x86-64.
std::string stubSource(const StubPlan &plan);

// A symbol name as the stubs write it: in quotes, with the assembler's
// escapes, for names that symbolNameProblem has let through.
std::string assemblerSymbol(const std::string &name);

} // namespace vek_talvo
