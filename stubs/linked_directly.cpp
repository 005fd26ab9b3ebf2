// The run-time functions where the architecture has no delay-loading port:
// there a stub set is the real library, linked directly, which the dynamic
// loader opened and bound before the program started. So every library is
// loaded, no first call can fail, and nothing is ever wrong to report.
#include "vek_talvo_stubs.h"

namespace {

// Kept only to be handed back, as the ported run-time part does.
vek_talvo_stubs_failure_handler failureHandler = nullptr;

} // namespace

extern "C" vek_talvo_stubs_failure_handler
vek_talvo_stubs_set_failure_handler(vek_talvo_stubs_failure_handler handler) noexcept {
  return __atomic_exchange_n(&failureHandler, handler, __ATOMIC_ACQ_REL);
}

extern "C" int vek_talvo_stubs_load() noexcept { return 0; }

extern "C" const char *vek_talvo_stubs_error() noexcept { return nullptr; }
