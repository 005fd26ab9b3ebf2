// The stub generator on hostile input and on a library with what stubs
// cannot serve: exit status, the line it writes, and no output left behind
// when it fails.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kGenerator[] = "@GENERATOR@";

// Runs the generator on one file made by `setup`, and expects status 1 with
// the line, and no output file.
Case unusable(const std::string &label, std::vector<std::string> setup, const std::string &file,
              const std::string &why) {
  return {.name = "Refuses" + label,
          .program = kGenerator,
          .setup = std::move(setup),
          .steps = {"-o", "@TMP@/out.S", file},
          .err = "vek-talvo-stubs: " + file + ": " + why + "\n",
          .status = "exit 1",
          .files = {{"@TMP@/out.S", "(missing)"}}};
}

std::vector<Case> cases() {
  const std::string patch = "printf '%b' '";
  std::vector<Case> all = {
      unusable("AMissingFile", {}, "@TMP@/missing.so", "No such file or directory"),
      unusable("ADirectory", {}, "@FIX@", "is a directory"),
      unusable("AFileThatIsNotElf", {"echo 'not an object' > text.so"}, "text.so",
               "is not an ELF file"),
      unusable("AnEmptyFile", {": > empty.so"}, "empty.so", "is not an ELF file"),
      unusable("AnObjectFile", {"cc -c -x c /dev/null -o object.o"}, "object.o",
               "is an object file, not a shared object"),
      unusable("AStaticArchive", {"cc -c -x c /dev/null -o object.o", "ar rcs archive.a object.o"},
               "archive.a", "is a static archive, not a shared object"),
      unusable("A32BitObject",
               {"cp @A@ class32.so", patch + "\\001' | dd of=class32.so bs=1 seek=4 conv=notrunc 2>/dev/null"},
               "class32.so", "is not a 64-bit object"),
      unusable("AnObjectForAnUnsupportedMachine",
               {"cp @A@ riscv.so", patch + "\\363\\000' | dd of=riscv.so bs=1 seek=18 conv=notrunc 2>/dev/null"},
               "riscv.so",
               "is an object for RISC-V, which vek-talvo-stubs writes no stubs for (it writes them "
               "for x86-64 and aarch64)"),
      unusable("AnObjectCutShort", {"head -c 2000 @A@ > cut.so"}, "cut.so",
               "is truncated: its section headers lie past its end"),
      unusable("AnObjectCutInsideItsHeader", {"head -c 40 @A@ > header.so"}, "header.so",
               "is truncated: its ELF header is cut short"),
      unusable("AnExecutable", {}, "@STUBS@/vt_stub_zlib",
               "is a position-independent executable, not a shared object"),
      unusable("AnObjectWithoutDynamicSymbols",
               {"objcopy --remove-section=.dynsym @A@ nodynsym.so"}, "nodynsym.so",
               "has no dynamic symbols"),

      // What the generator says of what it does not stub, one line each, and
      // the versions that the stubs bind: the default one, or none.
      {.name = "NamesWhatItCannotServeAndBindsDefaultVersions",
       .program = "/bin/sh",
       .steps = {"-c", "@GENERATOR@ @FIX@/libvt_mixed.so && grep -A1 -E '^[.]L(load_name|name_[0-9]+|version_[0-9]+):$' libvt_mixed.so.stubs.S | grep asciz"},
       .out = "\t.asciz\t\"libvt_mixed.so\"\n"
              "\t.asciz\t\"vt_mixed_plain\"\n"
              "\t.asciz\t\"vt_mixed_versioned\"\n"
              "\t.asciz\t\"VM_2\"\n",
       .err = "vek-talvo-stubs: not stubbed (data object, C++ typeinfo): _ZTI7VtMixed\n"
              "vek-talvo-stubs: not stubbed (data object, C++ vtable): _ZTV7VtMixed\n"
              "vek-talvo-stubs: not stubbed (data object): vt_mixed_data\n"
              "vek-talvo-stubs: not stubbed (no symbol type): vt_mixed_label\n"
              "vek-talvo-stubs: not stubbed (only non-default versions): vt_mixed_old\n"
              "vek-talvo-stubs: not stubbed (TLS): vt_mixed_tls\n"},

      {.name = "StubsOnlyTheListedFunctionsUnderTheLoadNameGiven",
       .program = "/bin/sh",
       .setup = {"printf '# wanted\\n  vt_mixed_versioned  # the new one\\n\\n' > list"},
       .steps = {"-c", "@GENERATOR@ --symbols list --load-name /opt/mixed.so -o out.S "
                       "@FIX@/libvt_mixed.so && grep -A1 -E '^[.]L(load_name|name_[0-9]+|version_[0-9]+):$' out.S | grep asciz"},
       .out = "\t.asciz\t\"/opt/mixed.so\"\n"
              "\t.asciz\t\"vt_mixed_versioned\"\n"
              "\t.asciz\t\"VM_2\"\n"},
  };

  // A list that names what cannot be stubbed, or cannot be read.
  const std::pair<const char *, const char *> badLists[] = {
      {"DataObject", "vt_mixed_data is not a function (data object), which stubs cannot serve"},
      {"TlsVariable", "vt_mixed_tls is not a function (TLS), which stubs cannot serve"},
      {"OldVersionOnly", "vt_mixed_old has only non-default versions, which linking cannot bind"},
      {"NameNotExported", "vt_no_such_function is not exported by the library"},
  };
  const char *const listed[] = {"vt_mixed_data", "vt_mixed_tls", "vt_mixed_old",
                                "vt_no_such_function"};
  for (std::size_t i = 0; i < std::size(badLists); ++i) {
    all.push_back({.name = std::string("RefusesAListNamingA") + badLists[i].first,
                   .program = kGenerator,
                   .setup = {std::string("echo ") + listed[i] + " > list"},
                   .steps = {"--symbols", "list", "-o", "@TMP@/out.S", "@FIX@/libvt_mixed.so"},
                   .err = std::string("vek-talvo-stubs: list: ") + badLists[i].second + "\n",
                   .status = "exit 1",
                   .files = {{"@TMP@/out.S", "(missing)"}}});
  }
  all.push_back({.name = "RefusesAListThatCannotBeRead",
                 .program = kGenerator,
                 .steps = {"--symbols", "@TMP@/no-list", "@FIX@/libvt_mixed.so"},
                 .err = "vek-talvo-stubs: @TMP@/no-list: No such file or directory\n",
                 .status = "exit 1"});
  // The output is written beside its name, then renamed: when that fails,
  // nothing is left behind.
  all.push_back({.name = "LeavesNothingBehindWhenTheOutputCannotTakeItsPlace",
                 .program = "/bin/sh",
                 .steps = {"-c", "mkdir taken; @GENERATOR@ -o taken @FIX@/libvt_mixed.so; "
                                 "echo status $?; ls -d taken*"},
                 .out = "status 1\ntaken\n",
                 .err = "@**@vek-talvo-stubs: cannot write taken: Is a directory\n"});
  all.push_back({.name = "SaysWhyTheOutputCannotBeWritten",
                 .program = kGenerator,
                 .steps = {"-o", "@TMP@/no-such-dir/out.S", "@FIX@/libvt_mixed.so"},
                 .err = "@**@vek-talvo-stubs: cannot write @TMP@/no-such-dir/out.S: No such file "
                        "or directory\n",
                 .status = "exit 1"});

  // Shims: built with the C compiler driver at hand, into a directory made
  // when missing; what they cannot serve named as for stubs.
  all.push_back({.name = "ShimOfACxxLibraryServesItsFunctionsAndNamesItsVtables",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --shim made/here @SHIMS@/real/libvt_cxx_library.so.1 && "
                                 "ls -A made/here"},
                 .out = "libvt_cxx_library.so.1\n",
                 .err = "vek-talvo-stubs: not stubbed (data object, C++ typeinfo): _ZTIN2vt5ShapeE\n"
                        "vek-talvo-stubs: not stubbed (data object, C++ typeinfo): _ZTIN2vt6SquareE\n"
                        "vek-talvo-stubs: not stubbed (data object, C++ typeinfo): _ZTSN2vt5ShapeE\n"
                        "vek-talvo-stubs: not stubbed (data object, C++ typeinfo): _ZTSN2vt6SquareE\n"
                        "vek-talvo-stubs: not stubbed (data object, C++ vtable): _ZTVN2vt5ShapeE\n"
                        "vek-talvo-stubs: not stubbed (data object, C++ vtable): _ZTVN2vt6SquareE\n",
                 .flags = kShim});
  all.push_back({.name = "ShimWithoutACompilerDriverSaysSoAndLeavesNothing",
                 .program = "/bin/sh",
                 .env = {"CC=/nonexistent/cc"},
                 .steps = {"-c", "@GENERATOR@ --shim shim @A@; echo status $?; ls -A shim"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: cannot build the shim shim/libvt_target_a.so: no C compiler "
                        "driver to link it with: '/nonexistent/cc' is not found; install one (cc), or "
                        "name it in CC\n",
                 .flags = kShim});

  // Usage errors: status 2, the problem named before the usage.
  const std::pair<std::vector<std::string>, const char *> usages[] = {
      {{}, "no LIBRARY given"},
      {{"a.so", "b.so"}, "more than one LIBRARY given"},
      {{"--bogus", "a.so"}, "unknown option '--bogus'"},
      {{"-o", "x.S", "-o", "y.S", "a.so"}, "option '-o' given twice"},
      {{"a.so", "--load-name"}, "option '--load-name' needs a value"},
      {{"-o", "x.S", "--shim", "dir", "a.so"}, "options '-o' and '--shim' do not go together"},
  };
  int n = 0;
  for (const auto &[arguments, problem] : usages) {
    all.push_back({.name = "UsageError" + std::to_string(++n),
                   .program = kGenerator,
                   .steps = arguments,
                   .err = std::string("vek-talvo-stubs: ") + problem + "\n\nusage: @**@",
                   .status = "exit 2"});
  }
  return all;
}

class Generator : public testing::TestWithParam<Case> {};

TEST_P(Generator, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, Generator, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
