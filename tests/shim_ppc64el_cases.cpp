// A shim in front of a real program of ppc64el: Debian's own curl, unpacked
// from its package (tests/shims/unpack_program.sh; the build machine's curl
// is an x86-64 program, and curl:ppc64el cannot install beside it), with
// the multiarch libraries it needs. Its output is the same as without the
// shims, and a shim whose real library has gone stops it at the first call.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace vt_test {
namespace {

const std::string kCurl = VT_PPC64EL_CURL;

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const auto inFront = [](const std::string &shim) {
      return "LD_LIBRARY_PATH=@SHIMS@/" + shim + ":@LOADER_DIR@";
    };
    all.push_back({.name = m + "DebiansCurlFetchesFileUrlsThroughTheShim",
                   .program = kCurl,
                   .env = {mode.env, inFront("curl")},
                   .setup = {"printf 'first file\\n' > a.txt", "printf 'second\\n' > b.txt"},
                   .steps = {"-s", "file://@TMP@/a.txt", "file://@TMP@/b.txt"},
                   .out = "first file\nsecond\n",
                   .flags = mode.flags | kShim});
    // With shims of libcurl and of libz: libcurl's calls of zlib go through
    // a shim too, in whichever namespace libcurl is.
    all.push_back({.name = m + "DebiansCurlVersionThroughShimsOfLibcurlAndZlibAsWithout",
                   .program = kCurl,
                   .env = {mode.env, inFront("curl-zlib")},
                   .steps = {"--version"},
                   .out = "@OUTPUT:" VT_EMULATOR " " + kCurl + " --version@",
                   .flags = mode.flags | kShim | kPiped});
    // The proof that the program's library goes through the shim: one whose
    // real library has gone stops the program at libcurl's first call of
    // zlib, with the stubs' line.
    const std::string gone = "@SHIMS@/gone/libz.so.1";
    all.push_back({.name = m + "DebiansCurlStopsAtTheFirstCallOfAShimWhoseLibraryHasGone",
                   .program = kCurl,
                   .env = {mode.env, inFront("zlib-gone")},
                   .steps = {"--version"},
                   .err = "could not delay-load " + gone + ": zlibVersion: @DLERROR:" + gone + "@\n",
                   .status = "signal 6",
                   .flags = mode.flags | kShim});
  }
  return all;
}

class Ppc64elProgramShims : public testing::TestWithParam<Case> {};

TEST_P(Ppc64elProgramShims, Behave) {
  if (!std::filesystem::exists(kCurl)) {
    GTEST_SKIP() << "no curl:ppc64el at " << kCurl << " (tests/shims/unpack_program.sh unpacks it)";
  }
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shims, Ppc64elProgramShims, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
