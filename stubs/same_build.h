// Whether the library loaded is the very build the stubs were made from, so
// that a function's recorded offset serves in place of a look-up.
#pragma once

#include "stub_table.h"

#include <link.h>

namespace vek_talvo {

// Reads the loaded library's GNU build-id from its program headers and
// compares it with the set's, and writes the answer into the set (its
// sameBuildBase and sameBuildUnbiased), for the handle to publish. opened:
// the library's link map (dlinfo RTLD_DI_LINKMAP of handle), or null.
void learnSameBuild(StubSet &set, void *handle, const link_map *opened) noexcept;

// The function at the recorded offset, when the set knows the library to
// be that build and has an offset for it; else null.
void *builtAddress(const StubSet &set, std::size_t index) noexcept;

} // namespace vek_talvo
