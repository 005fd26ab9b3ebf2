#include "read/architecture.h"

#include <elf.h>

namespace vek_talvo {

namespace {

struct Port {
  Architecture architecture;
  unsigned machine;
  const char *triplet;
};

constexpr Port kPorts[] = {
    {Architecture::X86_64, EM_X86_64, "x86_64-linux-gnu"},
    {Architecture::Aarch64, EM_AARCH64, "aarch64-linux-gnu"},
    {Architecture::S390x, EM_S390, "s390x-linux-gnu"},
    {Architecture::Riscv64, EM_RISCV, "riscv64-linux-gnu"},
    {Architecture::Ppc64el, EM_PPC64, "powerpc64le-linux-gnu"},
};

const Port &portOf(Architecture architecture) {
  for (const Port &port : kPorts) {
    if (port.architecture == architecture) {
      return port;
    }
  }
  return kPorts[0];
}

// A machine's types of the four relocations of data, in the order of
// x86-64's kinds below; kNone where it has no such type.
constexpr unsigned kNone = ~0u;
constexpr unsigned kKinds[] = {R_X86_64_NONE, R_X86_64_RELATIVE, R_X86_64_64, R_X86_64_GLOB_DAT};

struct DataTypes {
  unsigned machine;
  unsigned types[4];
  // Whether its other types that only share a number with one of x86-64's
  // are refused rather than passing for it.
  bool refusesSharedNumbers;
};

// A GOT slot is an absolute address too on ppc64el (R_PPC64_ADDR64) and
// RISC-V (R_RISCV_64).
constexpr DataTypes kDataTypes[] = {
    {EM_S390, {R_390_NONE, R_390_RELATIVE, R_390_64, R_390_GLOB_DAT}, true},
    {EM_PPC64, {R_PPC64_NONE, R_PPC64_RELATIVE, R_PPC64_ADDR64, R_PPC64_GLOB_DAT}, true},
    {EM_RISCV, {R_RISCV_NONE, R_RISCV_RELATIVE, R_RISCV_64, kNone}, false},
    {EM_AARCH64, {R_AARCH64_NONE, R_AARCH64_RELATIVE, R_AARCH64_ABS64, R_AARCH64_GLOB_DAT}, false},
};

} // namespace

std::optional<Architecture> architectureOf(unsigned machine) {
  for (const Port &port : kPorts) {
    if (port.machine == machine) {
      return port.architecture;
    }
  }
  return std::nullopt;
}

unsigned machineOf(Architecture architecture) { return portOf(architecture).machine; }

std::string multiarchTriplet(Architecture architecture) { return portOf(architecture).triplet; }

Architecture hostArchitecture() {
#if defined(__aarch64__)
  return Architecture::Aarch64;
#elif defined(__s390x__)
  return Architecture::S390x;
#elif defined(__riscv)
  return Architecture::Riscv64;
#elif defined(__powerpc64__)
  return Architecture::Ppc64el;
#else
  return Architecture::X86_64;
#endif
}

unsigned dataRelocationKind(unsigned machine, unsigned type) {
  for (const DataTypes &entry : kDataTypes) {
    if (entry.machine != machine) {
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      if (entry.types[i] == type && type != kNone) {
        return kKinds[i];
      }
    }
    if (entry.refusesSharedNumbers) {
      for (const unsigned kind : kKinds) {
        if (type == kind) {
          return ~0u;
        }
      }
    }
    return type;
  }
  return type;
}

std::string machineName(unsigned machine) {
  switch (machine) {
  case EM_X86_64:
    return "x86-64";
  case EM_AARCH64:
    return "aarch64";
  case EM_386:
    return "i386";
  case EM_ARM:
    return "32-bit Arm";
  case EM_RISCV:
    return "RISC-V";
  case EM_PPC64:
    return "ppc64el";
  case EM_PPC:
    return "PowerPC";
  case EM_S390:
    return "s390x";
  case EM_MIPS:
    return "MIPS";
  case EM_SPARCV9:
    return "SPARC V9";
  case EM_LOONGARCH:
    return "LoongArch";
  case EM_IA_64:
    return "IA-64";
  default:
    return "machine type " + std::to_string(machine);
  }
}

} // namespace vek_talvo
