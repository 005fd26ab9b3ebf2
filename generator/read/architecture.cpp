#include "read/architecture.h"

#include <elf.h>

namespace vek_talvo {

std::optional<Architecture> architectureOf(unsigned machine) {
  switch (machine) {
  case EM_X86_64:
    return Architecture::X86_64;
  case EM_AARCH64:
    return Architecture::Aarch64;
  case EM_PPC64:
    return Architecture::Ppc64el;
  default:
    return std::nullopt;
  }
}

unsigned machineOf(Architecture architecture) {
  if (architecture == Architecture::Ppc64el) {
    return EM_PPC64;
  }
  return architecture == Architecture::Aarch64 ? EM_AARCH64 : EM_X86_64;
}

std::string multiarchTriplet(Architecture architecture) {
  if (architecture == Architecture::Ppc64el) {
    return "powerpc64le-linux-gnu";
  }
  return architecture == Architecture::Aarch64 ? "aarch64-linux-gnu" : "x86_64-linux-gnu";
}

Architecture hostArchitecture() {
#if defined(__aarch64__)
  return Architecture::Aarch64;
#elif defined(__powerpc64__)
  return Architecture::Ppc64el;
#else
  return Architecture::X86_64;
#endif
}

unsigned dataRelocationKind(unsigned machine, unsigned type) {
  if (machine == EM_PPC64) {
    switch (type) {
    case R_PPC64_NONE:
      return R_X86_64_NONE;
    case R_PPC64_RELATIVE:
      return R_X86_64_RELATIVE;
    case R_PPC64_ADDR64:
      return R_X86_64_64;
    case R_PPC64_GLOB_DAT:
      return R_X86_64_GLOB_DAT;
    default:
      return type;
    }
  }
  if (machine != EM_AARCH64) {
    return type;
  }
  switch (type) {
  case R_AARCH64_NONE:
    return R_X86_64_NONE;
  case R_AARCH64_RELATIVE:
    return R_X86_64_RELATIVE;
  case R_AARCH64_ABS64:
    return R_X86_64_64;
  case R_AARCH64_GLOB_DAT:
    return R_X86_64_GLOB_DAT;
  default:
    return type;
  }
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
    return "s390";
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
