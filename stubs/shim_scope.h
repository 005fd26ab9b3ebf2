// A shim that serves data objects goes into the process's global scope
// before its library is opened: see shim_scope.cpp.
#pragma once

extern "C" __attribute__((visibility("hidden"))) void vek_talvo_stubs_share_data() noexcept;
