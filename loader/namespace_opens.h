// What the namespace's own dlopen and dlmopen do, by way of the seed.
//
// glibc 2.36 cannot give a namespace made by dlmopen a global scope: an
// object opened there with RTLD_GLOBAL ends the process in the dynamic
// loader (add_to_global_resize reads the namespace's missing main search
// list). The flag is cleared instead, once said on one line, and the object
// is usable through its handle as it is with RTLD_LOCAL.
//
// An open may bring in a member of the C library's family (libm, say),
// whose own slots for errno and the like must then be shared. glibc picks
// the namespace and the search path (DT_RPATH, DT_RUNPATH, $ORIGIN) by the
// caller's return address, so an open made from the seed instead is the
// same open only when the caller would search as the seed does; only then
// is it made from the seed and followed by the sharing. Otherwise the call
// goes on as the caller's own, and what it brought in is shared at the next
// open that is.
#pragma once

#include "seed/seed_table.h"

namespace vek_talvo {

vek_talvo_seed_open_plan planOpen(const char *file, int mode, const void *caller, int dlmopen,
                                  long lmid) noexcept;

// After an open made from the seed.
void shareOpened() noexcept;

} // namespace vek_talvo
