// The table a generated stub file holds, as the run-time part reads it. The
// generator writes the same layout in assembler (generator/stub_writer.cpp);
// the layout number tells the two apart should they ever differ.
//
// Every reference in the table is an offset from the field that holds it,
// which the assembler works out: the table needs no relocation when its
// module is loaded, however many functions it serves. Only the slots,
// which the stubs jump through, hold addresses.
#pragma once

#include "stub_set_fields.h"

#include <cstddef>
#include <cstdint>

namespace vek_talvo {

constexpr std::uint32_t kStubTableLayout = 3;

// A reference to T written as its distance from the field itself; 0 for
// none (nothing the table refers to lies at the field's own address).
template <class T> struct Relative {
  std::int32_t offset;
  T *get() const noexcept {
    return offset == 0 ? nullptr
                       : reinterpret_cast<T *>(
                             reinterpret_cast<std::intptr_t>(this) + static_cast<std::intptr_t>(offset));
  }
};

struct StubSymbol {
  Relative<const char> name;
  Relative<const char> version; // none: unversioned, resolved with dlsym
};

struct StubSet {
  std::uint32_t layout;
  std::uint32_t count;
  Relative<const char> loadName;      // the name the library is opened by
  // One a stub; in a shim, then one for each function of the library's own
  // that its data objects point to, which has no name to look up (the
  // symbol's name describes it) and is found at its offset only.
  Relative<const StubSymbol> symbols;
  Relative<void *> slots; // likewise, each first holding its lazy entry
  std::uint32_t gate; // whose turn it is to open the library (first_turn.h)
  void *handle;       // the library, once opened (written here)
  const char *reason; // the first failure to open it (written here)
  // The build of the library the stubs were made from: its GNU build-id
  // (none without one), and each function's offset from its load address
  // there (0: none, an indirect function), which serve in place of a
  // look-up when the library loaded is that build; then the private
  // functions' offsets.
  Relative<const unsigned char> buildId;
  std::uint32_t buildIdSize;
  Relative<const std::uint64_t> offsets;
  // 1 when the library loaded is that build mapped where it is linked (a
  // load bias of 0), which sameBuildBase cannot tell (written here, before
  // the handle; the generator writes 0).
  std::uint32_t sameBuildUnbiased;
  // The library's load address when the library loaded is that build, 1
  // when it is not or is mapped where it is linked, 0 until known (written
  // here, before the handle).
  std::uintptr_t sameBuildBase;
};

static_assert(sizeof(StubSymbol) == 8, "the generator writes 8 bytes a symbol");
static_assert(sizeof(StubSet) == 64, "the generator writes 64 bytes a set");
// Every port's resolver reads these fields itself (resolver_*.S).
static_assert(offsetof(StubSet, slots) == STUB_SET_SLOTS && offsetof(StubSet, handle) == STUB_SET_HANDLE &&
                  offsetof(StubSet, offsets) == STUB_SET_OFFSETS &&
                  offsetof(StubSet, sameBuildBase) == STUB_SET_BASE,
              "the resolvers read the slots, the handle, the offsets and the base at these");

} // namespace vek_talvo
