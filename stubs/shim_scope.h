// A shim that serves data objects goes into the process's global scope
// before its library is opened: see shim_scope.cpp.
#pragma once

extern "C" __attribute__((visibility("hidden"))) void vek_talvo_stubs_share_data() noexcept;

// Whether this module is a shim that serves data objects.
extern "C" __attribute__((visibility("hidden"))) bool vek_talvo_stubs_serves_data() noexcept;
