// Loading the target into a link-map namespace of its own.
#pragma once

#include <dlfcn.h>

namespace vek_talvo {

// What the isolated load left behind. The target is open in the namespace
// `lmid` exactly when targetHandle is set; the copy behind selfHandle, when
// set, stays loaded whatever happened next.
struct IsolatedLoad {
  Lmid_t lmid = LM_ID_BASE;
  void *selfHandle = nullptr;
  void *targetHandle = nullptr;
};

// True when VEK_TALVO_NAMESPACE holds exactly "1".
bool namespaceSwitchOn() noexcept;

// Opens a fresh copy of this library into a new namespace, calls its hook,
// and opens the target beside it. When any step fails, prints why and the
// fallback warning, and returns without a target handle, so that the
// caller opens the target in the base namespace instead. Aborts the process
// when the new namespace's id cannot be learnt.
IsolatedLoad openIsolated(const char *libraryPath) noexcept;

} // namespace vek_talvo
