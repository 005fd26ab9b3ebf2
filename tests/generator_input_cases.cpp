// The generator and the files it is given: it skips a library of data alone
// among several shims, takes its options in any order, and says which
// compiler assembles another architecture's stubs. (Where it looks for the
// run-time part, and its refusal to write over its input, are in
// generator_place_cases.cpp.)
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

  // --describe and --json in any order; --describe without a FILE.
  all.push_back({.name = "DescribeTakesItsOptionsInAnyOrder",
                 .program = "/bin/sh",
                 .setup = {kLibrary, "@GENERATOR@ -o f.S libf.so.1"},
                 .steps = {"-c", "@GENERATOR@ --describe f.S --json > a && @GENERATOR@ --describe --json f.S > b && "
                                 "@GENERATOR@ --json --describe f.S > c && @GENERATOR@ --describe=f.S --json > d && "
                                 "cmp a b && cmp a c && cmp a d && python3 -c "
                                 "'import json; print(json.load(open(\"a\"))[\"serves\"][0][\"functions\"][0][\"name\"])'"},
                 .out = "vt_f\n"});
  all.push_back({.name = "DescribeWithoutAFileIsAUsageError",
                 .program = "@GENERATOR@",
                 .steps = {"--json", "--describe"},
                 .err = "vek-talvo-stubs: option '--describe' needs a FILE\n\nusage: @**@",
                 .status = "exit 2"});

  // Stubs for another architecture: which compiler assembles them, unless
  // CC names one. (The fixture, marked aarch64, or x86-64 on aarch64.)
  const std::string foreign =
      "cp libf.so.1 other.so && if [ \"$(uname -m)\" = aarch64 ]; then m='\\076\\000'; else m='\\267\\000'; fi && "
      "printf \"$m\" | dd of=other.so bs=1 seek=18 conv=notrunc 2>/dev/null";
  all.push_back({.name = "StubsForAnotherArchitectureSayWhichCompilerAssemblesThem",
                 .program = "/bin/sh",
                 .setup = {kLibrary, foreign},
                 .steps = {"-c", "env -u CC @GENERATOR@ -o out.S other.so; echo status $?; "
                                 "CC=some-cc @GENERATOR@ -o out2.S other.so; echo status $?"},
                 .out = "status 0\nstatus 0\n",
                 .err = "vek-talvo-stubs: out.S: the stubs are for @*@: assemble them with that architecture's C "
                        "compiler driver, not this machine's cc (CC=@*@-gcc, for instance)\n"});
  return all;
}

class GeneratorInput : public testing::TestWithParam<Case> {};

TEST_P(GeneratorInput, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(GeneratorInput, GeneratorInput, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
