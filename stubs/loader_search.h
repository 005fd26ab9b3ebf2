// The loader, opened by its SONAME as this module's own dependency would be
// found: see loader_search.cpp.
#pragma once

namespace vek_talvo {

// dlopen(soname, flags) as called from this module, with the folders the
// dynamic loader would search looked in by this module first.
__attribute__((visibility("hidden"))) void *openFromOwnSearchPath(const char *soname, int flags) noexcept;

} // namespace vek_talvo
