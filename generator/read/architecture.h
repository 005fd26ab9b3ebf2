// The architectures the generator writes stubs for, told by a library's
// e_machine, and the names of the others for the line that refuses them.
#pragma once

#include <optional>
#include <string>

namespace vek_talvo {

enum class Architecture { X86_64, Aarch64, S390x, Riscv64, Ppc64el };

// The architecture of an ELF machine number, when stubs can be written for it.
std::optional<Architecture> architectureOf(unsigned machine);

// The ELF machine number of an architecture.
unsigned machineOf(Architecture architecture);

// The multiarch triplet of its libraries: "x86_64-linux-gnu" ...
std::string multiarchTriplet(Architecture architecture);

// The architecture this generator itself runs on.
Architecture hostArchitecture();

// A relocation of a library's data, as the x86-64 type of the same meaning
// (R_X86_64_NONE, _RELATIVE, _64 or _GLOB_DAT), the numbering the shims'
// data objects are read in; any other type as it is, or ~0u where it shares
// a number with one of those (s390x's low types do).
unsigned dataRelocationKind(unsigned machine, unsigned type);

// What people call the machine: "x86-64", "aarch64", "ppc64el", "RISC-V", or
// "machine type N" for one this table does not know.
std::string machineName(unsigned machine);

} // namespace vek_talvo
