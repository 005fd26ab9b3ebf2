// The relocation types of the slots that the namespace's objects are given
// the program's thread-local state, environ and data objects through: each
// architecture's names for "the offset of a thread-local variable from the
// thread pointer", "the address of a data object" in a GOT slot, and an
// absolute address (plus addend) in data.
#pragma once

#include <elf.h>

namespace vek_talvo {

#if defined(__aarch64__)
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_AARCH64_TLS_TPREL; // R_AARCH64_TLS_TPREL64 in the psABI
constexpr unsigned kDataAddressSlot = R_AARCH64_GLOB_DAT;
constexpr unsigned kAbsoluteSlot = R_AARCH64_ABS64;
#elif defined(__x86_64__)
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_X86_64_TPOFF64;
constexpr unsigned kDataAddressSlot = R_X86_64_GLOB_DAT;
constexpr unsigned kAbsoluteSlot = R_X86_64_64;
#elif defined(__powerpc64__)
// The GOT slots of a data object's address are R_PPC64_ADDR64 there, as
// absolute addresses in data are: the architecture has no other type for them.
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_PPC64_TPREL64;
constexpr unsigned kDataAddressSlot = R_PPC64_ADDR64;
constexpr unsigned kAbsoluteSlot = R_PPC64_ADDR64;
#elif defined(__s390x__)
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_390_TLS_TPOFF;
constexpr unsigned kDataAddressSlot = R_390_GLOB_DAT;
constexpr unsigned kAbsoluteSlot = R_390_64;
#elif defined(__riscv) && __riscv_xlen == 64
// A GOT slot of a data object is an absolute address on RISC-V: there is no
// type of its own.
constexpr bool kSlotsKnown = true;
constexpr unsigned kThreadOffsetSlot = R_RISCV_TLS_TPREL64;
constexpr unsigned kDataAddressSlot = R_RISCV_64;
constexpr unsigned kAbsoluteSlot = R_RISCV_64;
#else
// No port: the namespace's objects keep their own thread state, environ and
// data objects; no relocation has these types.
constexpr bool kSlotsKnown = false;
constexpr unsigned kThreadOffsetSlot = ~0u;
constexpr unsigned kDataAddressSlot = ~0u;
constexpr unsigned kAbsoluteSlot = ~0u;
#endif

// Where a GOT slot of a data object has no type of its own (RISC-V's is
// R_RISCV_64, as data's), it is told by its place: the linker puts the GOT
// at DT_PLTGOT and after it, above the object's data.
#if defined(__riscv)
constexpr bool kGotSlotsByPlace = true;
#else
constexpr bool kGotSlotsByPlace = false;
#endif

// The thread pointer that a thread-offset slot's value is taken from. GCC
// has no builtin for it on ppc64el, where it is r13.
inline void *threadPointer() noexcept {
#if defined(__powerpc64__)
  void *pointer;
  __asm__("mr %0, 13" : "=r"(pointer));
  return pointer;
#else
  return __builtin_thread_pointer();
#endif
}

} // namespace vek_talvo
