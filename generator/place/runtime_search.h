// Where a shim's ingredients are for the shim's architecture: the stubs'
// run-time part (libvek_talvo_stubs.a) and the loader's development link
// (libvek_talvo_loader.so), both of that machine.
#pragma once

#include "read/architecture.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vek_talvo {

struct Runtime {
  std::filesystem::path archive;   // libvek_talvo_stubs.a
  std::filesystem::path loaderDir; // holds libvek_talvo_loader.so
};

// `given` (--runtime DIR) alone when set; otherwise VEK_TALVO_STUBS_LIBDIR,
// then lib/<triplet> beside the generator, then the generator's own library
// directory, then the system's /usr/lib/<triplet>, then the build tree this
// generator was built in. A folder counts only if it holds both files and
// both are for `architecture`; when none does, `why` says which folder
// lacks what.
std::optional<Runtime> findRuntime(Architecture architecture, const std::optional<std::string> &given,
                                   std::string &why);

} // namespace vek_talvo
