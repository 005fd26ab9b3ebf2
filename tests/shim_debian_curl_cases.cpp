// A shim in front of a real program of the target: Debian's own curl of
// that architecture, unpacked from its package with the libraries it needs
// (the build machine's curl is an x86-64 program). The build says where it
// lies (VT_DEBIAN_CURL) and what unpacks it (VT_DEBIAN_CURL_FROM). Its
// output is the same as without the shims, and a shim whose real library
// has gone stops it at the first call.
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace vt_test {
namespace {

const std::string kCurl = VT_DEBIAN_CURL;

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

class DebianCurlShims : public testing::TestWithParam<Case> {};

TEST_P(DebianCurlShims, Behave) {
  if (!std::filesystem::exists(kCurl)) {
    GTEST_SKIP() << "no Debian curl at " << kCurl << " (" VT_DEBIAN_CURL_FROM " unpacks it)";
  }
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shims, DebianCurlShims, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
