// A shim's entries for the functions its library keeps private (its data
// objects point to them): bound by their addresses in the library's file,
// once the library's build-id shows it is the build the shim was made from.
#pragma once

#include "stub_table.h"

#include <cstddef>

namespace vek_talvo {

struct PrivateFound {
  void *function = nullptr;               // null: not served, for `problem`
  const char *problem = nullptr;          // kOtherBuild, or another reason
  const unsigned char *buildId = nullptr; // the loaded library's, in its note
  std::size_t buildIdSize = 0;
};

// The reason when the loaded library is another build, its build-id then
// in PrivateFound.
extern const char kOtherBuild[];

// Entry k of the set's private functions, in the library that `handle` is.
PrivateFound findPrivateFunction(void *handle, const StubSet &set, std::size_t k) noexcept;

} // namespace vek_talvo
