// Where code and objects live, as the dynamic loader knows it, found
// without a scan of any symbol table.
#pragma once

#include <link.h>

namespace vek_talvo {

// The module (program or shared object) that holds the address, or null.
link_map *moduleOf(const void *address) noexcept;

// The module that holds this run-time part and its stub sets.
link_map *ownModule() noexcept;

// Whether the address lies in the module that holds the stubs, or in
// another copy of its file (a shim found again by its own name in another
// namespace): either way, it is one of the stubs themselves.
bool inOwnFile(const void *address) noexcept;

// What an opened library's link map (link.h) says of it: its load address
// and its dynamic section. The dynamic loader writes both once, as it maps
// the library, and under the lock that the open which handed out the map
// took afterwards; the thread checker, which does not see that lock, is
// not asked about them.
ElfW(Addr) loadAddressOf(const link_map *map) noexcept;
const ElfW(Dyn) *dynamicSectionOf(const link_map *map) noexcept;

// An address that a loaded object's dynamic section holds, made absolute:
// the dynamic loader relocates a writable dynamic section in place, and one
// below the object's base (a read-only section) is still relative.
inline ElfW(Addr) dynamicAddress(ElfW(Addr) base, ElfW(Addr) value) noexcept {
  return value < base ? base + value : value;
}

// An absolute name of the loader's own file (handle: the loader, opened),
// found as the loader finds itself, in a buffer the caller frees; null when
// none can be made.
char *loaderFile(void *handle) noexcept;

} // namespace vek_talvo
