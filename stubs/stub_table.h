// The table a generated stub file holds, as the run-time part reads it. The
// generator writes the same layout in assembler (generator/stub_writer.cpp);
// the layout number tells the two apart should they ever differ.
#pragma once

#include <cstdint>

namespace vek_talvo {

constexpr std::uint32_t kStubTableLayout = 1;

struct StubSymbol {
  const char *name;
  const char *version; // null: unversioned, resolved with dlsym
};

struct StubSet {
  std::uint32_t layout;
  std::uint32_t count;
  const char *loadName;       // what the stubs pass to vek_talvo_stub_dlopen
  void **slots;               // one a stub, each first holding its lazy entry
  const StubSymbol *symbols;  // one a stub
  void *handle;               // the library, once opened (written here)
  const char *reason;         // the first failure to open it (written here)
};

static_assert(sizeof(StubSet) == 48, "the generator writes 48 bytes a set");

} // namespace vek_talvo
