// The relocation types of the GOT slots that the namespace's C library is
// given the program's thread-local state and environ through: each
// architecture's names for "the offset of a thread-local variable from the
// thread pointer" and "the address of a data object".
#pragma once

#include <elf.h>

namespace vek_talvo {

#if defined(__aarch64__)
constexpr unsigned kThreadOffsetSlot = R_AARCH64_TLS_TPREL; // R_AARCH64_TLS_TPREL64 in the psABI
constexpr unsigned kDataAddressSlot = R_AARCH64_GLOB_DAT;
#elif defined(__x86_64__)
constexpr unsigned kThreadOffsetSlot = R_X86_64_TPOFF64;
constexpr unsigned kDataAddressSlot = R_X86_64_GLOB_DAT;
#else
#error "no GOT slot relocation types for this architecture"
#endif

} // namespace vek_talvo
