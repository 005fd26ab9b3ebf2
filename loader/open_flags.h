// The flags of the loader's opens, in one place.
#pragma once

#include <dlfcn.h>

namespace vek_talvo {

// The set-up's own open in the base namespace.
constexpr int kSetupFlags = RTLD_NOW;

// Every other open: the copy of the loader, the target in a namespace, and
// each caller's reopen. Once opened, the object stays for the process.
constexpr int kKeptFlags = RTLD_NOW | RTLD_NODELETE;

} // namespace vek_talvo
