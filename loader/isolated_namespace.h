// Loading the target into a link-map namespace of its own.
#pragma once

#include <dlfcn.h>

namespace vek_talvo {

// True when VEK_TALVO_NAMESPACE holds exactly "1".
bool namespaceSwitchOn() noexcept;

// Opens a fresh copy of this library into a new namespace, calls its hook,
// and opens the target beside it. Writes the namespace id and the two
// handles as it goes. Returns true when the target is open in the new
// namespace; false once it has printed why not and the fallback warning, so
// that the caller opens the target in the base namespace instead. Aborts the
// process when the new namespace's id cannot be learnt.
bool openIsolated(const char *libraryPath, Lmid_t &lmid, void *&selfHandle,
                  void *&targetHandle) noexcept;

} // namespace vek_talvo
