// The stub generator on hostile input and on a library with what stubs
// cannot serve: exit status, the line it writes, and no output left behind
// when it fails.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kGenerator[] = "@GENERATOR@";

// Zeroes the section table's offset, count and string index of bare.so.
const char kNoSectionHeaders[] =
    "printf '\\000\\000\\000\\000\\000\\000\\000\\000' | dd of=bare.so bs=1 seek=40 conv=notrunc 2>/dev/null && "
    "printf '\\000\\000\\000\\000' | dd of=bare.so bs=1 seek=60 conv=notrunc 2>/dev/null";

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
      unusable("AFifo", {"mkfifo pipe.so"}, "pipe.so", "is not a regular file"),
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
               {"cp @A@ loongarch.so", patch + "\\002\\001' | dd of=loongarch.so bs=1 seek=18 conv=notrunc 2>/dev/null"},
               "loongarch.so",
               "is an object for LoongArch, which vek-talvo-stubs writes no stubs for (it writes them "
               "for x86-64, aarch64, s390x, riscv64 and ppc64el)"),
      // 64-bit PowerPC big-endian: the other ABI (ELFv1), told by the byte order.
      unusable("ABigEndianPowerPcObject",
               {"cp @A@ be.so", patch + "\\002' | dd of=be.so bs=1 seek=5 conv=notrunc 2>/dev/null",
                patch + "\\000\\025' | dd of=be.so bs=1 seek=18 conv=notrunc 2>/dev/null"},
               "be.so",
               "is an object for big-endian 64-bit PowerPC, which vek-talvo-stubs writes no stubs for (it "
               "writes them for little-endian ppc64el)"),
      unusable("AnObjectCutShort", {"head -c 2000 @A@ > cut.so"}, "cut.so",
               "is truncated: its section headers lie past its end"),
      unusable("AnObjectCutInsideItsHeader", {"head -c 40 @A@ > header.so"}, "header.so",
               "is truncated: its ELF header is cut short"),
      // Section headers gone (the dynamic linker reads none, and loads it):
      // its dynamic symbols are read through them, so said as much, not
      // taken for damage. --describe says the same of it.
      unusable("AnObjectWithoutSectionHeaders", {"cp @A@ bare.so", kNoSectionHeaders}, "bare.so",
               "has no section headers, so its dynamic symbols cannot be read"),
      {.name = "DescribeOfAnObjectWithoutSectionHeadersSaysSo",
       .program = kGenerator,
       .setup = {"cp @A@ bare.so", kNoSectionHeaders},
       .steps = {"--describe", "bare.so"},
       .err = "vek-talvo-stubs: bare.so: has no section headers, so its dynamic section cannot be read\n",
       .status = "exit 1"},
      unusable("AnExecutable", {}, "@STUBS@/vt_stub_zlib",
               "is a position-independent executable, not a shared object"),
      // What the stubs' run-time part calls itself cannot be delay-loaded:
      // its first call would call its own stubs. Stubs and a shim alike.
      unusable("TheCLibrary", {"cp \"$(cc -print-file-name=libc.so.6)\" libc.so.6"}, "libc.so.6",
               "is the C library's libc.so.6, which the stubs' run-time part itself calls, so it cannot be "
               "delay-loaded"),
      {.name = "RefusesAShimOfLibdl",
       .program = kGenerator,
       .setup = {"cp \"$(cc -print-file-name=libdl.so.2)\" dl.so"},
       .steps = {"--shim", "s", "dl.so"},
       .err = "vek-talvo-stubs: dl.so: is the C library's libdl.so.2, which the stubs' run-time part itself "
              "calls, so it cannot be delay-loaded\n",
       .status = "exit 1",
       .files = {{"@TMP@/s", "(missing)"}}},
      unusable("AnObjectWithoutDynamicSymbols",
               {"objcopy --remove-section=.dynsym @A@ nodynsym.so"}, "nodynsym.so",
               "has no dynamic symbols"),

      // What the generator says of what it does not stub, one line each, and
      // the versions that the stubs bind: the default one, or none.
      {.name = "NamesWhatItCannotServeAndBindsDefaultVersions",
       .program = "/bin/sh",
       .steps = {"-c", "@GENERATOR@ --verbose @FIX@/libvt_mixed.so && grep -A1 -E '^[.]L(load_name|name_[0-9]+|version_[0-9]+):$' libvt_mixed.so.stubs.S | grep asciz"},
       .out = "\t.asciz\t\"libvt_mixed.so\"\n"
              "\t.asciz\t\"vt_mixed_plain\"\n"
              "\t.asciz\t\"vt_mixed_versioned\"\n"
              "\t.asciz\t\"VM_2\"\n",
       .err = "vek-talvo-stubs: @FIX@/libvt_mixed.so: not stubbed (data object, C++ typeinfo): _ZTI7VtMixed\n"
              "vek-talvo-stubs: @FIX@/libvt_mixed.so: not stubbed (data object, C++ vtable): _ZTV7VtMixed\n"
              "vek-talvo-stubs: @FIX@/libvt_mixed.so: not stubbed (data object): vt_mixed_data\n"
              "vek-talvo-stubs: @FIX@/libvt_mixed.so: not stubbed (no symbol type): vt_mixed_label\n"
              "vek-talvo-stubs: @FIX@/libvt_mixed.so: not stubbed (only non-default versions): vt_mixed_old\n"
              "vek-talvo-stubs: @FIX@/libvt_mixed.so: not stubbed (TLS): vt_mixed_tls\n"},
      // Without --verbose, one line.
      {.name = "SaysWhatItLeftOutInOneLine",
       .program = kGenerator,
       .steps = {"-o", "out.S", "@FIX@/libvt_mixed.so"},
       .err = "vek-talvo-stubs: @FIX@/libvt_mixed.so: left out 6 symbols (TLS 1, data object 1, "
              "data object, C++ typeinfo 1, data object, C++ vtable 1, no symbol type 1, only non-default "
              "versions 1); --verbose names each\n"},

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
  // Its vtables and typeinfo are data objects, which a shim serves.
  all.push_back({.name = "ShimOfACxxLibraryServesItsFunctionsVtablesAndTypeinfo",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --shim made/here @SHIMS@/real/libvt_cxx_library.so.1 && "
                                 "ls -A made/here"},
                 .out = "made made/here/libvt_cxx_library.so.1: 11 functions, 6 of 6 data objects\n"
                        "libvt_cxx_library.so.1\n",
                 .flags = kShim});
  all.push_back({.name = "ShimWithoutACompilerDriverSaysSoAndLeavesNoFolderItMade",
                 .program = "/bin/sh",
                 .env = {"CC=/nonexistent/cc"},
                 .steps = {"-c", "mkdir kept; @GENERATOR@ --shim kept/made/shim @A@; echo status $?; ls -A kept"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: cannot build the shim kept/made/shim/libvt_target_a.so: no C compiler "
                        "driver to link it with: '/nonexistent/cc' is not found; install one (cc), or "
                        "name it in CC\n",
                 .flags = kShim});

  // The shim's source is written as its text is made: a write that fails
  // part way (here past the file size limit) is said, and nothing is
  // linked or left.
  all.push_back({.name = "ShimWhoseSourceCannotBeWrittenWholeIsNotMade",
                 .program = "/bin/sh",
                 .steps = {"-c", "mkdir kept; trap '' XFSZ; ulimit -f 1; "
                                 "@GENERATOR@ --shim kept/s @SHIMS@/real/libvt_cxx_library.so.1; echo status $?; "
                                 "ls -A kept"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: cannot build the shim kept/s/libvt_cxx_library.so.1: cannot write in "
                        "@TMP@/kept/s/.vek-talvo-shim.@*@: File too large\n",
                 .flags = kShim});

  // A library of another supported architecture (here the fixture, marked
  // aarch64): stubs for that architecture, and a shim only with that
  // architecture's run-time part, loader and C compiler driver.
  const std::string arm = "cp @A@ arm.so && printf '\\267\\000' | dd of=arm.so bs=1 seek=18 conv=notrunc 2>/dev/null";
  const std::string noRuntime =
      "vek-talvo-stubs: cannot build the shim s/arm.so: no run-time part for aarch64 "
      "(libvek_talvo_stubs.a and libvek_talvo_loader.so of that machine): ";
  all.push_back({.name = "StubsOfAnAarch64LibraryHaveLandingPadsAcquiringLoadsAndTheNote",
                 .program = "/bin/sh",
                 .setup = {arm},
                 .steps = {"-c", "env -u CC @GENERATOR@ -o out.S arm.so && grep -c '^\tbti\tc$' out.S && "
                                 "grep -c '^\tldar\tx16, \\[x16\\]$' out.S && grep -c '0xc0000000, 4, 3' out.S"},
                 .out = "4\n2\n1\n",
                 // This machine's cc would reject them: the line says so.
                 .err = "vek-talvo-stubs: out.S: assembler for aarch64: assemble it with that architecture's C "
                        "compiler driver (aarch64-linux-gnu-gcc, for instance), not this machine's cc\n"});
  // The same fixture marked s390x: the stubs load their slots with lgrl
  // and carry no property note, the architecture having no landing pads.
  all.push_back({.name = "StubsOfAnS390xLibraryLoadTheirSlotsAndCarryNoNote",
                 .program = "/bin/sh",
                 .setup = {"cp @A@ s390x.so && printf '\\026\\000' | dd of=s390x.so bs=1 seek=18 conv=notrunc "
                           "2>/dev/null"},
                 .steps = {"-c", "env -u CC @GENERATOR@ -o out.S s390x.so && "
                                 "grep -c '^\tlgrl\t%r1, \\.Lslot_[0-9]*$' out.S && "
                                 "{ grep -q note.gnu.property out.S || echo no note; }"},
                 .out = "2\nno note\n",
                 .err = "vek-talvo-stubs: out.S: assembler for s390x: assemble it with that architecture's C "
                        "compiler driver (s390x-linux-gnu-gcc, for instance), not this machine's cc\n"});
  // The same for ppc64el (the fixture marked EM_PPC64): stubs with no TOC
  // pointer of their own, an ordered load of the slot, and no note.
  all.push_back({.name = "StubsOfAPpc64elLibraryKeepNoTocPointerAndOrderTheirLoads",
                 .program = "/bin/sh",
                 .setup = {"cp @A@ ppc.so && printf '\\025\\000' | dd of=ppc.so bs=1 seek=18 conv=notrunc "
                           "2>/dev/null"},
                 .steps = {"-c", "env -u CC @GENERATOR@ -o out.S ppc.so && grep -c '^\t\\.localentry\t.*, 1$' out.S && "
                                 "grep -c '^\tlwsync$' out.S && { grep -q note.gnu.property out.S || echo no note; }"},
                 .out = "2\n2\nno note\n",
                 .err = "vek-talvo-stubs: out.S: assembler for ppc64el: assemble it with that architecture's C "
                        "compiler driver (powerpc64le-linux-gnu-gcc, for instance), not this machine's cc\n"});
  // The same for riscv64 (the fixture marked EM_RISCV): each stub an
  // acquire (a load of its slot and a fence) and a jump through t3, the
  // lazy entries handing the index in t5, and no note.
  all.push_back({.name = "StubsOfARiscv64LibraryFenceTheirLoadsAndKeepT5ForTheIndex",
                 .program = "/bin/sh",
                 .setup = {"cp @A@ rv.so && printf '\\363\\000' | dd of=rv.so bs=1 seek=18 conv=notrunc "
                           "2>/dev/null"},
                 .steps = {"-c", "env -u CC @GENERATOR@ -o out.S rv.so && grep -c '^\tfence\tr, rw$' out.S && "
                                 "grep -c '^\tjr\tt3$' out.S && grep -c '^\tli\tt5, ' out.S && "
                                 "{ grep -q note.gnu.property out.S || echo no note; }"},
                 .out = "2\n2\n2\nno note\n",
                 .err = "vek-talvo-stubs: out.S: assembler for RISC-V: assemble it with that architecture's C "
                        "compiler driver (riscv64-linux-gnu-gcc, for instance), not this machine's cc\n"});
  all.push_back({.name = "ShimForAnotherArchitectureNamesWhatEachFolderLacks",
                 .program = "/bin/sh",
                 .env = {"CC=/nonexistent/cc", "VEK_TALVO_STUBS_LIBDIR=@TMP@/empty"},
                 .setup = {arm, "mkdir empty"},
                 .steps = {"-c", "@GENERATOR@ --shim s arm.so; echo status $?; "
                                 "@GENERATOR@ --shim s --runtime @LOADER_DIR@ arm.so; echo status $?; "
                                 "test -e s || echo no shim"},
                 .out = "status 1\nstatus 1\nno shim\n",
                 .err = noRuntime + "@TMP@/empty has no libvek_talvo_stubs.a and no libvek_talvo_loader.so; @*@; "
                        "name their directory with --runtime DIR\n" +
                        noRuntime + "@LOADER_DIR@ has no libvek_talvo_stubs.a and libvek_talvo_loader.so for "
                        "x86-64; name their directory with --runtime DIR\n",
                 .flags = kShim});
  // Given a run-time part of the right machine, it asks for the driver.
  all.push_back({.name = "ShimForAnotherArchitectureAsksForItsCompilerDriver",
                 .program = "/bin/sh",
                 .setup = {arm, "mkdir rt && cp arm.so rt/libvek_talvo_loader.so && "
                                "cc -c -x c /dev/null -o rt/o.o && printf '\\267\\000' | "
                                "dd of=rt/o.o bs=1 seek=18 conv=notrunc 2>/dev/null && ar rcs rt/libvek_talvo_stubs.a rt/o.o"},
                 .steps = {"-c", "env -u CC @GENERATOR@ --shim s --runtime rt arm.so; echo status $?"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: cannot build the shim s/arm.so: a shim for aarch64 is "
                        "linked by that architecture's C compiler driver: name it in CC "
                        "(CC=aarch64-linux-gnu-gcc, for instance)\n",
                 .flags = kShim});
  all.push_back({.name = "RuntimeFolderWithoutAShimIsAUsageError",
                 .program = kGenerator,
                 .steps = {"--runtime", "@TMP@", "@A@"},
                 .err = "vek-talvo-stubs: option '--runtime' goes with '--shim' only\n\n@**@",
                 .status = "exit 2"});

  // A SONAME names a file only when it is a plain name: the default output,
  // or the shim. The library is made with the SONAME given, in the case's
  // directory; the generator runs two folders down, so that a name that
  // climbs out would land in the case's directory.
  const std::string library = "echo 'int vt_f(void) { return 1; }' | cc -shared -fPIC -x c - -o lib.so "
                              "-Xlinker --soname=";
  const std::string notPlain = "is not a plain file name (no '/', not '.' or '..', no control characters), "
                               "so it cannot name the ";
  const struct {
    const char *label;
    const char *soname; // as the shell writes it
    const char *shown;  // as the generator names it
    const char *options;
  } sonames[] = {
      {"ClimbingOutOfTheFolder", "../../escaped", "../../escaped", ""},
      {"Absolute", "@TMP@/victim", "@TMP@/victim", "--shim shims"},
      {"Dot", ".", ".", ""},
      {"DotDot", "..", "..", "--shim shims"},
      {"WithAControlCharacter", "\"$(printf 'lib\\033[31mred.so')\"", "lib\\033[31mred.so", ""},
      {"WithANewline", "\"$(printf 'lib\\nx.so')\"", "lib\\nx.so", "--shim shims"},
  };
  for (const auto &soname : sonames) {
    const std::string shim = soname.options;
    all.push_back({.name = std::string("RefusesASoname") + soname.label + "AsAFileName",
                   .program = "/bin/sh",
                   .setup = {library + soname.soname, "echo precious > victim", "mkdir -p in/side"},
                   .steps = {"-c", "cd in/side && @GENERATOR@ " + shim + " ../../lib.so; echo status $?; "
                                   "cd @TMP@ && find . -newer victim -type f ! -name 'std*' ! -name tool.log; cat victim"},
                   .out = "status 1\nprecious\n",
                   .err = std::string("vek-talvo-stubs: ../../lib.so: the SONAME \"") + soname.shown + "\" " +
                          notPlain + (shim.empty() ? "output; name the output with -o" : "shim") + "\n"});
  }
  all.push_back({.name = "WritesStubsOfALibraryWhoseSonameIsAPathWhereItIsTold",
                 .program = "/bin/sh",
                 .setup = {library + "../../escaped"},
                 .steps = {"-c", "@GENERATOR@ -o out.S lib.so && grep -A1 '^.Lload_name:' out.S | grep asciz"},
                 .out = "\t.asciz\t\"../../escaped\"\n"});

  // Linker options pass whole: a SONAME with commas is one SONAME, not a
  // plugin for the linker to run (the linker finds a bare plugin name
  // along LD_LIBRARY_PATH).
  all.push_back({.name = "ShimOfALibraryWithCommasInItsSonameKeepsThemInTheSoname",
                 .program = "/bin/sh",
                 .env = {"LD_LIBRARY_PATH=@TMP@"},
                 .setup = {"echo '__attribute__((constructor)) static void run(void) { "
                           "fclose(fopen(\"@TMP@/plugin-ran\", \"w\")); }' | "
                           "cc -shared -fPIC -include stdio.h -x c - -o evil.so",
                           library + "'libevil.so.1,-plugin,evil.so'"},
                 .steps = {"-c", "@GENERATOR@ --shim shims lib.so; echo status $?; "
                                 "readelf -d shims/* | sed -n 's/.*(SONAME).*\\[\\(.*\\)\\]/\\1/p'; "
                                 "[ ! -e plugin-ran ] || echo the plugin ran"},
                 .out = "made shims/libevil.so.1,-plugin,evil.so: 1 function\nstatus 0\nlibevil.so.1,-plugin,evil.so\n",
                 .flags = kShim});

  // The libraries that a shim's data objects need go to the linker by name:
  // only plain names, never a path for the linker to read a file from.
  all.push_back({.name = "ShimRefusesANeededLibraryNamedByAPath",
                 .program = "/bin/sh",
                 .setup = {"mkdir x", "echo 'int vt_dep(void) { return 3; }' | cc -shared -fPIC -x c - "
                                      "-o x/libdep.so -Xlinker --soname=../x/libdep.so",
                           "printf 'extern int vt_dep(void);\\nint (*vt_pointer)(void) = vt_dep;\\n"
                           "int vt_user(void) { return vt_pointer(); }\\n' | cc -shared -fPIC -x c - -x none "
                           "x/libdep.so -o lib.so"},
                 .steps = {"-c", "@GENERATOR@ --shim s lib.so; echo status $?; [ ! -e s ] || echo written"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: cannot build the shim s/lib.so: \"lib.so\" needs \"../x/libdep.so\", "
                        "which is not a plain file name, so the linker cannot be given it\n"});

  // A shim takes the place only of an earlier shim of its own, never of the
  // library it is built from, however that is reached, nor of another file.
  const struct {
    const char *label;
    std::vector<std::string> setup;
    const char *library;
    const char *check; // prints "kept" when the file is as it was
    const char *why;
  } places[] = {
      {"TheLibraryItself", {"mkdir d", "cp @A@ d/libvt_target_a.so"}, "d/libvt_target_a.so",
       "cmp -s @A@ d/libvt_target_a.so", "is the library it is built from, which a shim must not replace"},
      {"ASymbolicLinkToTheLibrary",
       {"mkdir d real", "cp @A@ real/libvt_target_a.so", "ln -s ../real/libvt_target_a.so d/"},
       "real/libvt_target_a.so", "cmp -s @A@ real/libvt_target_a.so && test -L d/libvt_target_a.so",
       "is the library it is built from, which a shim must not replace"},
      {"AHardLinkToTheLibrary", {"mkdir d real", "cp @A@ real/libvt_target_a.so", "ln real/libvt_target_a.so d/"},
       "real/libvt_target_a.so", "cmp -s @A@ real/libvt_target_a.so && test d/libvt_target_a.so -ef real/libvt_target_a.so",
       "is the library it is built from, which a shim must not replace"},
      {"TheLibraryThroughALinkedFolder", {"mkdir real", "cp @A@ real/libvt_target_a.so", "ln -s real d"},
       "real/libvt_target_a.so", "cmp -s @A@ real/libvt_target_a.so",
       "is the library it is built from, which a shim must not replace"},
      {"AFileThatIsNotAShim", {"mkdir d", "echo precious > d/libvt_target_a.so"}, "@A@",
       "grep -qx precious d/libvt_target_a.so",
       "is there and is not a shim made by vek-talvo-stubs; it is left as it is"},
      {"ASymbolicLinkToAnotherFile", {"mkdir d", "echo precious > other", "ln -s ../other d/libvt_target_a.so"},
       "@A@", "grep -qx precious other && test -L d/libvt_target_a.so",
       "is there and is not a shim made by vek-talvo-stubs; it is left as it is"},
      {"AnotherLibrary", {"mkdir d", "cp @B@ d/libvt_target_a.so"}, "@A@",
       "cmp -s @B@ d/libvt_target_a.so",
       "is there and is not a shim made by vek-talvo-stubs; it is left as it is"},
  };
  for (const auto &place : places) {
    all.push_back({.name = std::string("ShimDoesNotReplace") + place.label,
                   .program = "/bin/sh",
                   .setup = place.setup,
                   .steps = {"-c", std::string("@GENERATOR@ --shim d ") + place.library +
                                       "; echo status $?; " + place.check + " && echo kept; ls -A d"},
                   .out = "status 1\nkept\nlibvt_target_a.so\n",
                   .err = std::string("vek-talvo-stubs: cannot build the shim d/libvt_target_a.so: "
                                      "d/libvt_target_a.so ") + place.why + "\n"});
  }
  all.push_back({.name = "ShimReplacesAnEarlierShimOfItsOwn",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --shim d @A@ >/dev/null && ln d/libvt_target_a.so first && "
                                 "@GENERATOR@ --shim d @A@ >/dev/null && ! test d/libvt_target_a.so -ef first && ls -A d"},
                 .out = "libvt_target_a.so\n",
                 .flags = kShim});

  // Names that are valid in ELF but need quotes, or would be macros to the
  // C preprocessor that reads a .S file first, served through stubs
  // (generated and assembled at build time) and through a shim, every
  // version of them.
  all.push_back({.name = "StubsServeNamesThatNeedQuotesOrArePredefinedMacros",
                 .program = "@FIX@/hostile/vt_hostile_user",
                 .env = {"LD_LIBRARY_PATH=@FIX@/hostile"},
                 .out = "9lives -> 9\nunix -> 1\nlinux -> 2\na\"quote -> 3\nback\\slash -> 4\n"
                        "\303\274n\303\257 -> 5\nsemi;colon -> 6\nwith space -> 7\nx+y -> 10\na#b -> 13\nit's -> 14\n"
                        "a/*b*/c -> 15\n"});
  all.push_back({.name = "ShimServesEveryVersionOfNamesThatNeedQuotes",
                 .program = "/bin/sh",
                 .env = {"LD_LIBRARY_PATH=@LOADER_DIR@"},
                 .steps = {"-c", "@GENERATOR@ --shim s @FIX@/hostile/libvt_hostile.so.1 >/dev/null && "
                                 "@FIX@/hostile/vt_hostile_shim_user s/libvt_hostile.so.1"},
                 .out = "9lives@H_2 -> 9\n9lives@H_1 -> 91\nunix@ -> 1\nlinux@H_2 -> 2\na\"quote@H_2 -> 3\n"
                        "back\\slash@H_2 -> 4\n\303\274n\303\257@H_2 -> 5\nsemi;colon@H_3 -> 6\n"
                        "with space@H_3 -> 7\nx+y@H_2 -> 10\na#b@H_2 -> 13\nit's@H_2 -> 14\n"
                        "a/*b*/c@H_3 -> 15\n",
                 .flags = kShim});

  // An object whose relocated words overlap, or whose first bytes a word
  // written just before it fills, as only a crafted file has them: a shim
  // cannot hold it as the library's relocations leave it, so it is left out
  // and said, never written with its bytes moved apart or as the file has
  // them.
  const std::string overlapping = "@FIX@/hostile/libvt_overlapping_words.so.1";
  all.push_back({.name = "ShimLeavesOutObjectsWhoseRelocatedWordsOverlap",
                 .program = kGenerator,
                 .steps = {"--verbose", "--shim", "s", overlapping},
                 .out = "made s/libvt_overlapping_words.so.1: 2 functions, 0 of 2 data objects\n",
                 .err = "vek-talvo-stubs: " + overlapping + ": not served (data object: its relocated words at "
                        "0 and 0x4 overlap): vt_overlap_table\n"
                        "vek-talvo-stubs: " + overlapping + ": not served (data object: a relocated word "
                        "before it runs into it): vt_overlap_straddled\n"
                        "vek-talvo-stubs: " + overlapping + ": a program that uses vt_overlap_table, "
                        "vt_overlap_straddled will not start with this shim\n",
                 .flags = kShim});

  // A protected data object, which the library reads where it lies, with
  // no relocation to point at another copy: served, the program would use
  // the shim's copy and the library its own, where linked directly they
  // share the library's. Left out, and said.
  const std::string protectedData = "@FIX@/hostile/libvt_protected_data.so.1";
  all.push_back({.name = "ShimLeavesOutAProtectedDataObject",
                 .program = kGenerator,
                 .steps = {"--verbose", "--shim", "s", protectedData},
                 .out = "made s/libvt_protected_data.so.1: 1 function, 0 of 1 data objects\n",
                 .err = "vek-talvo-stubs: " + protectedData + ": not served (data object: it is protected, so "
                        "the library reads it where it lies, and a copy in the shim would be a second "
                        "one): vt_protected_count\n"
                        "vek-talvo-stubs: " + protectedData + ": a program that uses vt_protected_count will not "
                        "start with this shim\n",
                 .flags = kShim});

  // A shim defines the library's versions as readelf shows them: the same
  // nodes, indexes, flags and parents (in their order); a node that holds no
  // function is not made weak, and a weak one stays weak.
  const std::string definitions =
      "defs() { readelf -V \"$1\" | awk '/^Version definition/ {d = 1; next} /^Version needs/ || /^$/ {d = 0} "
      "d && !/Addr:/ {sub(/^ *[0-9a-fx]+: /, \"\"); print}'; }; ";
  const std::pair<const char *, const char *> versioned[] = {
      {"Zlib", "$(cc -print-file-name=libz.so.1)"},
      {"Libxml2", "$(cc -print-file-name=libxml2.so.2)"},
      {"TheHostileLibrary", "@FIX@/hostile/libvt_hostile.so.1"},
  };
  for (const auto &[label, path] : versioned) {
    all.push_back({.name = std::string("ShimKeepsTheVersionDefinitionsOf") + label,
                   .program = "/bin/sh",
                   .steps = {"-c", definitions + "real=" + path + "; @GENERATOR@ --shim s \"$real\" >/dev/null 2>&1 && "
                                   "defs \"$real\" > real && defs s/* > shim && cmp real shim && "
                                   "grep -q 'Parent 1:' shim && echo same, with parents"},
                   .out = "same, with parents\n",
                   .flags = kShim});
  }
  all.push_back({.name = "ShimKeepsTheOrderOfTwoParentsAndAWeakNode",
                 .program = "/bin/sh",
                 .steps = {"-c", definitions + "@GENERATOR@ --shim s @FIX@/hostile/libvt_hostile.so.1 >/dev/null && "
                                 "defs s/libvt_hostile.so.1 | grep -A2 'Name: H_3' && defs s/* | grep WEAK"},
                 .out = "Rev: 1  Flags: none  Index: 4  Cnt: 3  Name: H_3\nParent 1: H_1\nParent 2: H_2\n"
                        "Rev: 1  Flags: WEAK  Index: 6  Cnt: 1  Name: H_UNUSED\n",
                 .flags = kShim});

  // Names the output cannot hold, in a copy of the hostile library with one
  // name changed: refused, named (escaped) with the file, nothing written.
  // The copy is made in a folder of its own, w, where nothing else is.
  const std::string patched = "mkdir w && cp @FIX@/hostile/libvt_hostile.so.1 w/lib.so && "
                              "@FIX@/hostile/vt_elf_patch w/lib.so ";
  const std::string copy = patched + "rename ";
  const std::string victim = "vt_rename_me_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string victimVersion = "H_RENAME_ME_AAAAAAAAAAAAAAAAAAAA";
  const struct {
    const char *label;
    const char *name;  // as the shell writes it
    const char *shown; // as the generator names it
    const char *why;
  } badNames[] = {
      {"ALocalLabel", ".Lset", ".Lset", "begins with '.', which the assembler keeps for its own labels and sections"},
      {"ASectionName", ".text", ".text", "begins with '.', which the assembler keeps for its own labels and sections"},
      {"AControlCharacter", "\"$(printf 'a\\001b')\"", "a\\001b",
       "holds a control character, which no assembler symbol name can hold"},
      {"ATerminalEscape", "\"$(printf 'a\\033[2Jb')\"", "a\\033[2Jb",
       "holds a control character, which no assembler symbol name can hold"},
      {"ATab", "\"$(printf 'a\\tb')\"", "a\\tb", "holds a control character, which no assembler symbol name can hold"},
      {"AVersionMark", "x@y", "x@y", "holds '@', which the assembler and the linker read as a version"},
      {"ARegisterName", "%rip", "%rip",
       "begins with '%', which the assembler reads as a register where the name is referred to"},
      {"AStubsOwnName", "vek_talvo_stubs_resolver", "vek_talvo_stubs_resolver",
       "begins with vek_talvo_, which the stubs keep for their own names"},
  };
  for (const auto &bad : badNames) {
    for (const bool shim : {false, true}) {
      all.push_back({.name = std::string(shim ? "Shim" : "Stubs") + "RefuseASymbolNameWith" + bad.label,
                     .program = "/bin/sh",
                     .setup = {copy + victim + " " + bad.name},
                     .steps = {"-c", std::string(shim ? "cd w && @GENERATOR@ --shim s lib.so" : "cd w && @GENERATOR@ -o out.S lib.so") +
                                         "; echo status $?; ls -A"},
                     .out = "status 1\nlib.so\n",
                     .err = std::string("vek-talvo-stubs: lib.so: the symbol name \"") + bad.shown + "\" " + bad.why +
                            "\n"});
    }
  }
  // Version names go into a shim's version script, which takes no quotes:
  // refused there; plain stubs hold them in a string, and serve them. (Each
  // is written as the shell, inside double quotes, and as the generator shows it.)
  const std::pair<const char *, const char *> badVersions[] = {
      {"ASemicolon", "V;1"}, {"ASpace", "V 1"}, {"ADash", "V-1"}, {"ALeadingDigit", "1V"}, {"AQuote", "V\\\"1"}};
  for (const auto &[label, version] : badVersions) {
    all.push_back({.name = std::string("ShimRefusesAVersionNameWith") + label,
                   .program = "/bin/sh",
                   .setup = {copy + victimVersion + " \"" + version + "\""},
                   .steps = {"-c", "cd w && @GENERATOR@ --shim s lib.so; echo status $?; ls -A"},
                   .out = "status 1\nlib.so\n",
                   .err = std::string("vek-talvo-stubs: lib.so: the version name \"") + version +
                          "\" is not a name that a linker version script can hold (letters, digits, '_' and '.', "
                          "not beginning with a digit)\n"});
  }
  // Versions that no version script can say, in patched copies.
  const struct {
    const char *label;
    const char *change;
    const char *why;
  } badTrees[] = {
      {"TwoDefaultDefinitionsOfAName", "unversion 9lives",
       "the symbol name \"9lives\" has two default definitions (at \"H_2\" and unversioned), which a shim "
       "cannot hold"},
      {"AParentThatIsNotAVersion", "parent H_2 linux",
       "the version \"H_2\" inherits from \"linux\", which the library does not define before it"},
      {"AVersionDefinedTwice", "rename H_RENAME_ME_AAAAAAAAAAAAAAAAAAAA H_1", "the version \"H_1\" is defined twice"},
  };
  for (const auto &bad : badTrees) {
    all.push_back({.name = std::string("ShimRefuses") + bad.label,
                   .program = "/bin/sh",
                   .setup = {patched + bad.change},
                   .steps = {"-c", "cd w && @GENERATOR@ --shim s lib.so; echo status $?; ls -A"},
                   .out = "status 1\nlib.so\n",
                   .err = std::string("vek-talvo-stubs: lib.so: ") + bad.why + "\n"});
  }
  all.push_back({.name = "StubsHoldAVersionNameWithASemicolonInAString",
                 .program = "/bin/sh",
                 .setup = {copy + victimVersion + " 'V;1'"},
                 .steps = {"-c", "cd w && @GENERATOR@ -o out.S lib.so && cc -c out.S && grep -c '.asciz\t\"V;1\"$' out.S"},
                 .out = "1\n"});

  // The SONAME and the library's path go into the heading comment, and the
  // load name into a string: neither can end the comment or the string.
  all.push_back({.name = "ASonameThatWouldEndTheHeadingCommentStaysInIt",
                 .program = "/bin/sh",
                 .setup = {"mkdir 'x*'",
                           "echo 'int vt_f(void) { return 1; }' | cc -shared -fPIC -x c - -o 'x*/lib.so' "
                           "-Xlinker '--soname=x */ .globl main; main: movl $42, %eax; ret; /*'"},
                 .steps = {"-c", "@GENERATOR@ -o out.S 'x*/lib.so' && sed -n 2p out.S && cc -Wall -Werror -c out.S && "
                                 "nm --defined-only out.o | awk '$2 != \"t\" && $2 != \"d\" && $2 != \"r\" {print $2, $3}'"},
                 .out = " * Delay-load stubs of \"x*\\057lib.so\", 1 function, loaded as "
                        "\"x *\\057 .globl main; main: movl $42, %eax; ret; \\057*\".\nW vt_f\n"});

  // Tables whose links lead back to their start, and counts far past their
  // section: refused at once.
  for (const char *change : {"verdef-loop", "verdaux-loop"}) {
    all.push_back({.name = std::string("RefusesVersionDefinitionsThatLeadBack") +
                           (std::string(change) == "verdef-loop" ? "ToTheFirst" : "AmongTheirNames"),
                   .program = "/bin/sh",
                   .setup = {patched + change},
                   .steps = {"-c", "cd w && timeout 20 @GENERATOR@ -o out.S lib.so; echo status $?; ls -A"},
                   .out = "status 1\nlib.so\n",
                   .err = "vek-talvo-stubs: lib.so: is damaged: its version definitions lie outside their section\n"});
  }

  // A section table that disagrees with what the dynamic linker reads of
  // the dynamic section, the SONAME there another: the generator would name
  // what the dynamic linker never sees. Refused, nothing written.
  const struct {
    const char *label;
    std::string change;
    const char *why;
  } dynamicTables[] = {
      {"ASecondDynamicSection", "dynamic-twice " + victim,
       "it has more than one dynamic section (SHT_DYNAMIC), where the dynamic linker reads one"},
      {"AMovedDynamicSection", "dynamic-moved " + victim,
       "its dynamic section (SHT_DYNAMIC) is not where its PT_DYNAMIC segment lies"},
      {"AnotherStringTable", "dynamic-strings",
       "the string table its dynamic section links to is not the one its DT_STRTAB names"},
  };
  for (const auto &bad : dynamicTables) {
    all.push_back({.name = std::string("RefusesASectionTableWith") + bad.label,
                   .program = "/bin/sh",
                   .setup = {patched + bad.change},
                   .steps = {"-c", "cd w && @GENERATOR@ -o out.S lib.so; echo status $?; ls -A"},
                   .out = "status 1\nlib.so\n",
                   .err = std::string("vek-talvo-stubs: lib.so: is damaged: ") + bad.why + "\n"});
  }

  // Usage errors: status 2, the problem named before the usage.
  const std::pair<std::vector<std::string>, const char *> usages[] = {
      {{}, "no LIBRARY given"},
      {{"a.so", "b.so"}, "more than one LIBRARY given (only --shim takes several)"},
      {{"--bogus", "a.so"}, "unknown option '--bogus'"},
      {{"-o", "x.S", "-o", "y.S", "a.so"}, "option '-o' given twice"},
      {{"a.so", "--load-name"}, "option '--load-name' needs a value"},
      {{"-o", "x.S", "--shim", "dir", "a.so"}, "options '-o' and '--shim' do not go together"},
      {{"--verbose=yes", "a.so"}, "option '--verbose' takes no value"},
      {{"--describe", "a.S", "--json=1"}, "option '--json' takes no value"},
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
