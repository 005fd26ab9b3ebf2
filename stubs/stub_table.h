// The table a generated stub file holds, as the run-time part reads it. The
// generator writes the same layout in assembler (generator/stub_writer.cpp);
// the layout number tells the two apart should they ever differ.
//
// Every reference in the table is an offset from the field that holds it,
// which the assembler works out: the table needs no relocation when its
// module is loaded, however many functions it serves. Only the slots,
// which the stubs jump through, hold addresses.
#pragma once

#include <cstdint>

namespace vek_talvo {

constexpr std::uint32_t kStubTableLayout = 2;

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

// A shim's entries for functions the library keeps private, which its data
// objects point to: each is bound by its address in the library's file,
// which holds only for the very build the shim was made from, so the
// library's build-id is checked first. Their slots, lazy entries and
// symbols (the symbol's name describes the function) follow the stubs'.
struct PrivateFunctions {
  std::uint32_t count;
  std::uint32_t buildIdSize;
  Relative<const unsigned char> buildId;
  Relative<const std::uint64_t> addresses; // one an entry, in the file
};

struct StubSet {
  std::uint32_t layout;
  std::uint32_t count;
  Relative<const char> loadName;      // the name the library is opened by
  Relative<const StubSymbol> symbols; // one a stub, then one a private function
  Relative<void *> slots;             // likewise, each first holding its lazy entry
  Relative<const PrivateFunctions> privateFunctions; // none: 0, as older tables have it
  void *handle;       // the library, once opened (written here)
  const char *reason; // the first failure to open it (written here)
};

static_assert(sizeof(StubSymbol) == 8, "the generator writes 8 bytes a symbol");
static_assert(sizeof(PrivateFunctions) == 16, "the generator writes 16 bytes before the addresses");
static_assert(sizeof(StubSet) == 40, "the generator writes 40 bytes a set");

} // namespace vek_talvo
