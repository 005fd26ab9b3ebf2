// The relocation types of the GOT slots that the namespace's C library is
// given the program's thread-local state and environ through: each
// architecture's names for "the offset of a thread-local variable from the
// thread pointer" and "the address of a data object".
#pragma once

#include <elf.h>

namespace vek_talvo {

#if defined(__aarch64__)
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_AARCH64_TLS_TPREL; // R_AARCH64_TLS_TPREL64 in the psABI
constexpr unsigned kDataAddressSlot = R_AARCH64_GLOB_DAT;
#elif defined(__x86_64__)
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_X86_64_TPOFF64;
constexpr unsigned kDataAddressSlot = R_X86_64_GLOB_DAT;
#else
// No port: the namespace's C library keeps its own thread state and environ.
constexpr bool kSlotsKnown = false;
constexpr unsigned kThreadOffsetSlot = 0;
constexpr unsigned kDataAddressSlot = 0;
#endif

} // namespace vek_talvo
