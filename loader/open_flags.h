// The flags of the loader's opens, in one place.
#pragma once

#include <dlfcn.h>

namespace vek_talvo {

// The set-up's own open in the base namespace.
constexpr int kSetupFlags = RTLD_NOW;

// Every other open: the copy of the loader, the target in a namespace, and
// each caller's reopen. Once opened, the object stays for the process.
constexpr int kKeptFlags = RTLD_NOW | RTLD_NODELETE;

// The loader's copy in a namespace binds its function calls lazily: it is
// the namespace's handle, and of its code only the hook runs there, so
// binding its 45 imports when it is opened is a look-up each for calls that
// are never made. Its data references are bound at once all the same.
constexpr int kCopyFlags = RTLD_LAZY | RTLD_NODELETE;

} // namespace vek_talvo
