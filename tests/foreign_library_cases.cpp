// The generator given a real library of an architecture without a
// delay-loading port (the multiarch zlib of i386 and armhf, where it is
// installed): it refuses the file by name, with a shim as with stubs, and
// leaves nothing behind.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace vt_test {
namespace {

struct Foreign {
  const char *name;
  const char *library;
  const char *package;
};

const Foreign kForeign[] = {
    {"I386", "/usr/lib/i386-linux-gnu/libz.so.1", "zlib1g:i386"},
    {"Armhf", "/usr/lib/arm-linux-gnueabihf/libz.so.1", "zlib1g:armhf"},
};

std::vector<Case> cases(const Foreign &foreign) {
  const std::string file = foreign.library;
  const std::string line = "vek-talvo-stubs: " + file + ": is not a 64-bit object\n";
  return {
      {.name = "Shim",
       .program = "@GENERATOR@",
       .steps = {"--shim", "@TMP@/shims", file},
       .err = line,
       .status = "exit 1",
       .files = {{"@TMP@/shims", "(missing)"}}},
      {.name = "ShimAmongOthers",
       .program = "@GENERATOR@",
       .steps = {"--shim", "@TMP@/shims", "@A@", file},
       .err = line,
       .status = "exit 1",
       .files = {{"@TMP@/shims", "(missing)"}}},
      {.name = "Stubs",
       .program = "@GENERATOR@",
       .steps = {"-o", "@TMP@/out.S", file},
       .err = line,
       .status = "exit 1",
       .files = {{"@TMP@/out.S", "(missing)"}}},
  };
}

class ForeignLibrary : public testing::TestWithParam<Foreign> {};

TEST_P(ForeignLibrary, IsRefusedByName) {
  if (!std::filesystem::exists(GetParam().library)) {
    GTEST_SKIP() << GetParam().package << " is not installed";
  }
  for (const Case &c : cases(GetParam())) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Generator, ForeignLibrary, testing::ValuesIn(kForeign),
                         [](const testing::TestParamInfo<Foreign> &info) { return info.param.name; });

} // namespace
} // namespace vt_test
