// Where code and objects live, as the dynamic loader knows it, found
// without a scan of any symbol table.
#pragma once

#include <link.h>

namespace vek_talvo {

// The module (program or shared object) that holds the address, or null.
link_map *moduleOf(const void *address) noexcept;

// The module that holds this run-time part and its stub sets.
link_map *ownModule() noexcept;

// An absolute name of the loader's own file, found as the loader finds
// itself, in a buffer the caller frees; null when none can be made.
char *loaderFile() noexcept;

} // namespace vek_talvo
