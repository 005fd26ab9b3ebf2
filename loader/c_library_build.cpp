/*
 * Compares two C libraries by the build-ids of the objects mapped at given addresses, keeps one
 * verdict in a flag, and gathers the names of what was skipped because of it. The flag starts
 * false, so a sameBuildFor call made before learnNamespaceBuild is refused and recorded.
 * reportLeftOut prints only names gathered by then.
 */
#include "c_library_build.h"

#include "diagnostics.h"
#include "mapped_object.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

namespace vek_talvo {
namespace {

// Written by the set-up alone, which runs once and before any reader.
bool same = false;

constexpr int kMends = 16;
// Keeps the callers' pointers, not copies, so each text must stay valid until reportLeftOut has
// run.
const char *leftOut[kMends];
int leftOutCount = 0;

} // namespace

const char kOtherBuild[] = "its C library is not the same build as the program's";

bool sameBuildAs(const void *address) noexcept {
  const Mapped ours = objectHolding(reinterpret_cast<const void *>(&__errno_location));
  const Mapped theirs = address != nullptr ? objectHolding(address) : Mapped{};
  return ours.headers != nullptr && theirs.headers != nullptr &&
         sameBuildId(buildIdOf(ours), buildIdOf(theirs));
}

void learnNamespaceBuild(bool sameBuild) noexcept { same = sameBuild; }

bool sameBuildAsProgram() noexcept { return same; }

bool sameBuildFor(const char *what) noexcept {
  if (same) {
    return true;
  }
  for (int i = 0; i < leftOutCount; ++i) {
    if (std::strcmp(leftOut[i], what) == 0) {
      return false;
    }
  }
  // A seventeenth different name goes unrecorded, but its caller still gets false.
  if (leftOutCount < kMends) {
    leftOut[leftOutCount++] = what;
  }
  return false;
}

void reportLeftOut() noexcept {
  if (leftOutCount == 0) {
    return;
  }
  char line[512] = "warning: isolated namespace keeps its own ";
  for (int i = 0; i < leftOutCount; ++i) {
    // Finds the end again each time: after "A" comes ", B". Text that does not fit is cut, and
    // used stays below 512.
    const std::size_t used = std::strlen(line);
    (void)std::snprintf(line + used, sizeof line - used, "%s%s", i == 0 ? "" : ", ", leftOut[i]);
  }
  reportLine(line, kOtherBuild);
}

} // namespace vek_talvo
