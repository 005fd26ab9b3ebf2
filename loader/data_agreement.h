// Every object of the namespace binds an exported data object to the copy
// that its defining library itself uses: see data_agreement.cpp.
#pragma once

#include <cstddef>

namespace vek_talvo {

// Points the references of each object of the namespace to another's own
// data object at the copy that that object's own references were pointed
// at (the program's copy of an object that a shim serves, the program's
// environ). With `afterALoadOnly`, does nothing when no object was loaded
// since the last pass. Any thread; keeps errno.
void agreeOnRedirectedData(bool afterALoadOnly) noexcept;

// Tells the passes of the redirect that the set-up made itself, before the
// first: the object at `own`, of `size` bytes, is read at `to`.
void expectRedirect(const void *own, std::size_t size, const void *to) noexcept;

} // namespace vek_talvo
