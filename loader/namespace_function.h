// Functions of the namespace's C library, reached through the copy of the
// loader that lives beside it.
#pragma once

#include <dlfcn.h>

#include <cstring>

namespace vek_talvo {

// An address from dlsym as the function it is: ISO C++ has no cast between
// object and function pointers.
template <class Function> Function *asFunction(void *address) noexcept {
  Function *function = nullptr;
  std::memcpy(&function, &address, sizeof address);
  return function;
}

// A function of the namespace's C library, found through the copy; null when
// it has none of that name.
template <class Function> Function *functionOf(void *copy, const char *name) noexcept {
  return asFunction<Function>(dlsym(copy, name));
}

} // namespace vek_talvo
