// A shim defines the library's data objects, so that the program and every
// module see one copy. The library, once loaded, must bind its own
// references to that copy too, as it would when linked directly. It does
// when the shim is in the process's global scope (the program needs it, or
// a module opened with RTLD_GLOBAL); but a shim needed only by a module
// opened in a local scope (as an interpreter opens its extension modules)
// is not in the scope the library's relocations search, and the library
// would bind to a copy of its own, which the program never sees.
//
// So, before the library is opened, the shim is made global, as direct
// linking of the library into the program would have it. The other way,
// rewriting the library's relocations after it has loaded, would write into
// its read-only-after-relocation pages and race its constructors, which
// already ran against the wrong copy. The cost: the shim's symbols, which
// are the library's, are then visible to modules opened later, as the
// library's would be had the program linked it.
//
// The generator marks a shim with data objects by the count of them, in a
// section of their own; stub files and shims without data add nothing.
// This part adds a zero to it in every module that links it, so that the
// section's bounds are defined there: a weak reference to bounds that are
// not would not read as null in position-independent code.
#include "shim_scope.h"

#include "module_lookup.h"

#include <dlfcn.h>

extern "C" {
extern const unsigned int __start_vek_talvo_shim_data[] __attribute__((visibility("hidden")));
extern const unsigned int __stop_vek_talvo_shim_data[] __attribute__((visibility("hidden")));
}

namespace {

__attribute__((section("vek_talvo_shim_data"), used, retain)) const unsigned int noDataHere = 0;

bool shared = false;

} // namespace

// Whether this module is a shim that serves data objects.
extern "C" bool vek_talvo_stubs_serves_data() noexcept {
  for (const unsigned int *count = __start_vek_talvo_shim_data; count != __stop_vek_talvo_shim_data;
       ++count) {
    if (*count != 0) {
      return true;
    }
  }
  return false;
}

extern "C" void vek_talvo_stubs_share_data() noexcept {
  if (__atomic_load_n(&shared, __ATOMIC_ACQUIRE) || !vek_talvo_stubs_serves_data()) {
    return;
  }
  link_map *self = vek_talvo::ownModule();
  if (self == nullptr || self->l_name[0] == '\0') {
    return;
  }
  // Only this very module: in another namespace, the name may find another
  // copy of the shim in the base one.
  void *found = dlopen(self->l_name, RTLD_LAZY | RTLD_NOLOAD);
  link_map *module = nullptr;
  if (found != nullptr && dlinfo(found, RTLD_DI_LINKMAP, &module) == 0 && module == self) {
    if (void *global = dlopen(self->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL)) {
      (void)dlclose(global);
    }
  }
  if (found != nullptr) {
    (void)dlclose(found);
  }
  __atomic_store_n(&shared, true, __ATOMIC_RELEASE);
}
