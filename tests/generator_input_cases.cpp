// The generator given a library of data alone among several shims: said and
// skipped, the others made. (Where it looks for the run-time part, its
// refusal to write over its input and the order of its options are in
// generator_place_cases.cpp and generator_option_cases.cpp.)
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

// A library with functions, and one with data alone (as ICU's data is).
const char kLibrary[] = "echo 'int vt_f(void) { return 1; }' | cc -shared -fPIC -x c - -o libf.so.1 "
                        "-Xlinker --soname=libf.so.1";
const char kDataOnly[] = "echo 'const int vt_table[4] = {1, 2, 3, 4};' | cc -shared -fPIC -x c - -o libd.so.1 "
                         "-Xlinker --soname=libd.so.1";

std::vector<Case> cases() {
  std::vector<Case> all;

  // A library of data alone among several: said and skipped, the others
  // made. Alone, or with others like it, nothing is made.
  const std::string skipped =
      "vek-talvo-stubs: libd.so.1: exports no function that can be stubbed, so a shim would delay nothing: "
      "skipped\n";
  all.push_back({.name = "ShimsSkipALibraryOfDataAloneAmongOthers",
                 .program = "/bin/sh",
                 .setup = {kLibrary, kDataOnly},
                 .steps = {"-c", "@GENERATOR@ --shim s libd.so.1 libf.so.1; echo status $?; ls s"},
                 .out = "made s/libf.so.1: 1 function\nstatus 0\nlibf.so.1\n",
                 .err = skipped,
                 .flags = kShim});
  all.push_back({.name = "ShimsOfDataAloneMakeNothing",
                 .program = "/bin/sh",
                 .setup = {kDataOnly, "cp libd.so.1 libe.so.1"},
                 .steps = {"-c", "@GENERATOR@ --shim s libd.so.1 libe.so.1; echo status $?; "
                                 "@GENERATOR@ --shim s libd.so.1; echo status $?; test -e s || echo no folder"},
                 .out = "status 1\nstatus 1\nno folder\n",
                 .err = skipped + "vek-talvo-stubs: libe.so.1: exports no function that can be stubbed, so a shim "
                        "would delay nothing: skipped\n"
                        "vek-talvo-stubs: s: no LIBRARY exports a function that can be stubbed: no shim made\n"
                        "vek-talvo-stubs: libd.so.1: exports no function that can be stubbed\n",
                 .flags = kShim});

  return all;
}

class GeneratorInput : public testing::TestWithParam<Case> {};

TEST_P(GeneratorInput, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(GeneratorInput, GeneratorInput, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
