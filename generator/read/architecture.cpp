#include "read/architecture.h"

#include <elf.h>

namespace vek_talvo {

std::optional<Architecture> architectureOf(unsigned machine) {
  switch (machine) {
  case EM_X86_64:
    return Architecture::X86_64;
  case EM_AARCH64:
    return Architecture::Aarch64;
  case EM_S390:
    return Architecture::S390x;
  case EM_RISCV:
    return Architecture::Riscv64;
  case EM_PPC64:
    return Architecture::Ppc64el;
  default:
    return std::nullopt;
  }
}

unsigned machineOf(Architecture architecture) {
  switch (architecture) {
  case Architecture::Aarch64:
    return EM_AARCH64;
  case Architecture::S390x:
    return EM_S390;
  case Architecture::Riscv64:
    return EM_RISCV;
  case Architecture::Ppc64el:
    return EM_PPC64;
  default:
    return EM_X86_64;
  }
}

std::string multiarchTriplet(Architecture architecture) {
  switch (architecture) {
  case Architecture::Aarch64:
    return "aarch64-linux-gnu";
  case Architecture::S390x:
    return "s390x-linux-gnu";
  case Architecture::Riscv64:
    return "riscv64-linux-gnu";
  case Architecture::Ppc64el:
    return "powerpc64le-linux-gnu";
  default:
    return "x86_64-linux-gnu";
  }
}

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
  if (machine == EM_S390) {
    switch (type) {
    case R_390_NONE:
      return R_X86_64_NONE;
    case R_390_RELATIVE:
      return R_X86_64_RELATIVE;
    case R_390_64:
      return R_X86_64_64;
    case R_390_GLOB_DAT:
      return R_X86_64_GLOB_DAT;
    default:
      // Types that only share a number with one of those must not pass
      // for it.
      return type == R_X86_64_NONE || type == R_X86_64_RELATIVE || type == R_X86_64_64 ||
                     type == R_X86_64_GLOB_DAT
                 ? ~0u
                 : type;
    }
  }
  if (machine == EM_PPC64) {
    // A GOT slot is an absolute address too: R_PPC64_ADDR64 serves both.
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
      // Types that only share a number with one of those must not pass
      // for it.
      return type == R_X86_64_NONE || type == R_X86_64_RELATIVE || type == R_X86_64_64 ||
                     type == R_X86_64_GLOB_DAT
                 ? ~0u
                 : type;
    }
  }
  if (machine == EM_RISCV) {
    // A GOT slot is an absolute address too: R_RISCV_64 serves both.
    switch (type) {
    case R_RISCV_NONE:
      return R_X86_64_NONE;
    case R_RISCV_RELATIVE:
      return R_X86_64_RELATIVE;
    case R_RISCV_64:
      return R_X86_64_64;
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
