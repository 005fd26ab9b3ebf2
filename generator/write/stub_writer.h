// The assembler source of a stub set: one stub a function, its slot, its
// lazy entry, and the table that the run-time part reads.
#pragma once

#include "read/architecture.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vek_talvo {

struct Stub {
  std::string name;           // the library's name for the function
  std::string version;        // the version it binds, or empty
  bool defaultVersion = true; // for a shim: name@@version, else name@version
  bool variantPcs = false;    // aarch64: the vector or SVE calling convention;
                              // riscv64: the vector one (variant CC)
  std::uint64_t offset = 0;   // from the library's load address; 0: look it up
};

// A function the library keeps private that a shim's data objects point to:
// an entry bound by the function's address in the library's file.
struct PrivateFunction {
  std::uint64_t address = 0;
  std::string description; // for the first call's failure line
};

struct StubPlan {
  std::string library;  // the file the stubs were made from, for the heading
  std::string loadName; // what the stubs pass to vek_talvo_stub_dlopen
  std::vector<Stub> stubs;
  std::string buildId; // the library's, for which the offsets hold; or empty
  Architecture architecture = Architecture::X86_64;
  // A shim exports its stubs, with the library's versions, for programs
  // linked against the library; plain stubs are hidden and unversioned.
  bool shim = false;
  // A shim's entries for private functions (.Lprivate_<k>), after the
  // stubs, found only at their offsets in the build of buildId.
  std::vector<PrivateFunction> privateFunctions;
  std::size_t entries() const { return stubs.size() + privateFunctions.size(); }
};

// GNU assembler source for the plan's architecture.
std::string stubSource(const StubPlan &plan);

// What each architecture writes its own way (stub_writer_x86_64.cpp,
// stub_writer_aarch64.cpp): the stubs and their lazy entries, in .text, and
// the property note.
void writeEntriesX86_64(std::ostream &out, const StubPlan &plan);
void writePropertyNoteX86_64(std::ostream &out);
void writeEntriesAarch64(std::ostream &out, const StubPlan &plan);
void writePropertyNoteAarch64(std::ostream &out);
void writeEntriesPpc64el(std::ostream &out, const StubPlan &plan); // no property note
void writeEntriesS390x(std::ostream &out, const StubPlan &plan); // no property note
void writeEntriesRiscv64(std::ostream &out, const StubPlan &plan);

// Shared by them: a symbol name as the stubs write it (in quotes, with the
// assembler's escapes, for names that symbolNameProblem has let through),
// and the directives that give stub i its binding, visibility and version,
// returning its label.
std::string assemblerSymbol(const std::string &name);
std::string writeStubLabel(std::ostream &out, const StubPlan &plan, std::size_t i);
// The local labels of entry i past the stubs: a private function's.
void writePrivateLabel(std::ostream &out, const StubPlan &plan, std::size_t i);

} // namespace vek_talvo
