// The generator and the files it is given: it never writes over its input,
// skips a library of data alone among several shims, takes its options in
// any order, looks for the run-time part only where it is installed, and
// says which compiler assembles another architecture's stubs.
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

  // The output named as the library, as a link to it, and by default when
  // the library's own file is SONAME.stubs.S: refused, the library as it
  // was.
  struct Overwrite {
    const char *name;
    const char *setup;
    std::vector<std::string> arguments;
    const char *output;
    const char *library;
  };
  const Overwrite overwrites[] = {
      {"ByItsName", ":", {"-o", "libf.so.1", "libf.so.1"}, "libf.so.1", "libf.so.1"},
      {"ThroughALink", "ln -s libf.so.1 link.S", {"-o", "link.S", "libf.so.1"}, "link.S", "libf.so.1"},
      {"ByTheDefaultName", "mv libf.so.1 libf.so.1.stubs.S", {"libf.so.1.stubs.S"}, "libf.so.1.stubs.S",
       "libf.so.1.stubs.S"},
  };
  for (const Overwrite &overwrite : overwrites) {
    std::string arguments;
    for (const std::string &argument : overwrite.arguments) {
      arguments += " " + argument;
    }
    all.push_back({.name = std::string("NeverWritesOverItsInput") + overwrite.name,
                   .program = "/bin/sh",
                   .setup = {kLibrary, "cp libf.so.1 original", overwrite.setup},
                   .steps = {"-c", std::string("@GENERATOR@") + arguments + "; echo status $?; cmp original " +
                                       overwrite.library + " && echo as it was"},
                   .out = "status 1\nas it was\n",
                   .err = std::string("vek-talvo-stubs: cannot write ") + overwrite.output +
                          ": it is the library the stubs are made from, which they must not replace\n"});
  }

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

  // A copy of the generator elsewhere, as installed there: it looks beside
  // itself only, never in the build tree it came from nor in the system's
  // folders; given lib/<triplet> beside it, it makes the shim.
  const std::string installed = "mkdir bin && cp @GENERATOR@ bin/ && t=$(cc -print-multiarch) && "
                                "b=$(dirname \"$(dirname @GENERATOR@)\")";
  all.push_back({.name = "AnInstalledGeneratorLooksOnlyWhereItIsInstalled",
                 .program = "/bin/sh",
                 .env = {"VEK_TALVO_STUBS_LIBDIR="},
                 .setup = {kLibrary},
                 .steps = {"-c", installed + " && bin/vek-talvo-stubs --shim s libf.so.1 2> err; echo status $?; "
                                 "grep -c -F -e /usr/lib -e \"$b\" err; "
                                 "grep -c -F \"@TMP@/lib/$t has no libvek_talvo_stubs.a and no libvek_talvo_loader.so\" err; "
                                 "mkdir -p lib/$t && ln -s \"$b\"/stubs/libvek_talvo_stubs.a @LOADER_DIR@/libvek_talvo_loader.so "
                                 "lib/$t/ && bin/vek-talvo-stubs --shim s libf.so.1"},
                 .out = "status 1\n0\n1\nmade s/libf.so.1: 1 function\n",
                 .flags = kShim});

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
