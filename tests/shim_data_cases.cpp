// Data objects served by shims: unmodified programs that use a library's
// objects (xmllint, Python's ctypes, a fixture) start and behave as without
// the shim; one object, one address, seen from each side. One fresh
// process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

std::string inFront(const std::string &shim) {
  return "LD_LIBRARY_PATH=@SHIMS@/" + shim + ":@LOADER_DIR@";
}

// A document of some tens of kilobytes, and the comparison with a run
// without the shim.
const char kDocument[] =
    "awk 'BEGIN { printf \"<talvo>\"; for (i = 0; i < 1500; i++) "
    "printf \"<vek n=\\\"%d\\\">text %d &amp; more</vek>\", i, i; print \"</talvo>\" }' > doc.xml";
const char kSame[] = "@SHIMS@/same_as_without.sh";
// The loader's lines when it cannot write the namespace C library's slots.
const char kOwnThreadState[] = "warning: isolated namespace keeps its own errno and ctype state: its C "
                               "library's slots could not be written\n";
const char kOwnEnvironment[] = "warning: isolated namespace keeps its own environment: its C library's "
                               "slots could not be written\n";

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const bool iso = isolated(mode);
    const unsigned flags = mode.flags | kShim;

    // xmllint uses xmlFree and the other objects of libxml2. In isolation
    // the library's blocks are freed through the program's copy of xmlFree,
    // the program's free (--memory): sound, since the namespace shares the
    // program's heap.
    struct Xmllint {
      const char *name;
      const char *arguments;
    };
    const Xmllint runs[] = {{"Version", "--version"},
                            {"Xpath", "--xpath 'count(//vek[@n>100])' doc.xml"},
                            {"Format", "--format doc.xml"},
                            {"Memory", "--memory doc.xml"},
                            {"SchemaError", "--noout --schema /dev/null doc.xml"}};
    for (const Xmllint &run : runs) {
      all.push_back({.name = m + "Xmllint" + run.name + "AsWithoutTheShim",
                     .program = "/bin/sh",
                     .env = {mode.env, inFront("xml2")},
                     .setup = {kDocument},
                     .steps = {"-c", std::string(kSame) + " xmllint " + run.arguments},
                     .out = "identical\n",
                     .flags = flags | kSystem});
    }

    // Python opens _ctypes, which needs libffi, in a local scope.
    all.push_back({.name = m + "PythonCtypesThroughALibffiShimAsWithoutIt",
                   .program = "/bin/sh",
                   .env = {mode.env, inFront("ffi")},
                   .steps = {"-c", std::string(kSame) + " python3 @SHIMS@/ctypes_check.py && "
                                   "python3 -c 'import ctypes; print(sum(\"/ffi/libffi.so.8\" in l "
                                   "for l in open(\"/proc/self/maps\")) > 0)'"},
                   .out = "identical\nTrue\n",
                   .flags = flags | kSystem});

    // Each kind of reference, read through the program's copy of each
    // object, and one object written on each side and read on the other.
    // The library's constructor sets an object: the program reads the
    // file's bytes until the library is loaded, and afterwards, in
    // isolation, still, since there the constructor wrote the library's
    // own copy before the library's references were pointed at the
    // program's.
    // (Also with the library's relative relocations packed.)
    for (const std::string shim : {"data", "data-relr"}) {
      all.push_back({.name = m + "EveryKindOfReferenceInTheProgramsCopies" + (shim == "data" ? "" : "Packed"),
                     .program = "@SHIMS@/vt_shim_data_user",
                     .env = {mode.env, inFront(shim)},
                     .steps = {"@SHIMS@/libvt_data_module.so"},
                     .out = "before the first call: started 1\n"
                            "text talvo, table[2] 30, zeros[31] 0, versioned 2, unique 5\n"
                            "by name -> 42, the same function\n"
                            "by address -> 42, the same function\n"
                            "release: the same function as free\n"
                            "weak: null\n"
                            "second -> 20, the same object\n"
                            "counter address: the same object\n" +
                            std::string(iso ? "after the first call: started 1\n"
                                            : "after the first call: started 2\n") +
                            "the library sees the same counter\n"
                            "the library's by-name object holds the same function as it names\n"
                            "the program wrote 8, the library reads 8\n"
                            "the library wrote 10, the program reads 10\n"
                            "the module sees the same counter\n",
                     .flags = flags});
    }

    // Read-only pages that cannot be made writable leave the library whole,
    // as it was opened, with a line: it reads its own copies, and its
    // by-name object still holds the function it names, not the shim's
    // stub for it.
    if (iso) {
      all.push_back({.name = m + "LibraryWhosePagesCannotBeOpenedKeepsItsOwnCopiesWhole",
                     .program = "@SHIMS@/vt_shim_data_user",
                     .env = {mode.env, inFront("data"), "LD_PRELOAD=@FIX@/libvt_refuse_write.so"},
                     .steps = {"@SHIMS@/libvt_data_module.so"},
                     .out = "before the first call: started 1\n"
                            "text talvo, table[2] 30, zeros[31] 0, versioned 2, unique 5\n"
                            "by name -> 42, the same function\n"
                            "by address -> 42, the same function\n"
                            "release: the same function as free\n"
                            "weak: null\n"
                            "second -> 20, the same object\n"
                            "counter address: the same object\n"
                            "after the first call: started 1\n"
                            "the library sees another counter\n"
                            "the library's by-name object holds the same function as it names\n"
                            "the program wrote 8, the library reads 7\n"
                            "the library wrote 10, the program reads 8\n"
                            "the module sees the same counter\n",
                     .err = std::string(kOwnThreadState) + kOwnEnvironment +
                            "warning: @SHIMS@/real/libvt_data_library.so.1 keeps its own copies of the "
                            "objects its shim serves: its read-only data could not be made writable\n",
                     .flags = flags});
    }

    // An object that points to another library's function at an old
    // version: the program's copy holds that version, as the library's
    // does, not the default one.
    all.push_back({.name = m + "AReferenceToAnOldVersionOfAnotherLibrarysFunctionKeepsIt",
                   .program = "@SHIMS@/vt_shim_pick_user",
                   .env = {mode.env, inFront("pick") + ":@SHIMS@/real"},
                   .out = "picked 1, the library calls 1\n",
                   .flags = flags});

    // The shim needed only by a module opened in a local scope: the
    // library binds to the same copy as the module, as linked directly.
    all.push_back({.name = m + "LibraryBindsToTheModulesCopyFromALocalScope",
                   .program = "@SHIMS@/vt_shim_local_opener",
                   .env = {mode.env, inFront("data")},
                   .steps = {"@SHIMS@/libvt_data_module.so", "vt_data_module_report"},
                   .out = "the library sees the module's counter\n"
                          "the module wrote 9, the library reads 9\n",
                   .flags = flags});
    // A library that needs the plugin host, opened through its own shim
    // before the host's: it lies before the host among the namespace's
    // objects, and its slot for the host's object is pointed once the
    // host's are.
    all.push_back({.name = m + "LibraryOpenedBeforeTheHostUsesTheHostsCopyOfAnObject",
                   .program = "@SHIMS@/vt_shim_plugin_outer_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@SHIMS@/plugin-outer:@SHIMS@/plugin-host:@LOADER_DIR@"},
                   .out = "the outer library reads 0\n"
                          "the program wrote 3, the library reads 3\n"
                          "the outer library reads 3\n",
                   .flags = flags});
    // The same with a preloaded copy of the object, which the program does
    // not name: the preload's comes first in the global scope, and the
    // library binds to it as the module does, in isolation too.
    all.push_back({.name = m + "LibraryBindsToAPreloadedCopyAsTheModuleDoes",
                   .program = "@SHIMS@/vt_shim_local_opener",
                   .env = {mode.env, inFront("data"), "LD_PRELOAD=@FIX@/libvt_counter_interposer.so"},
                   .steps = {"@SHIMS@/libvt_data_module.so", "vt_data_module_report"},
                   .out = "the library sees the module's counter\n"
                          "the module wrote 9, the library reads 9\n",
                   .flags = flags});
    all.push_back({.name = m + "LibffiComparesTheModulesObjectFromALocalScope",
                   .program = "@SHIMS@/vt_shim_local_opener",
                   .env = {mode.env, inFront("ffi")},
                   .steps = {"@SHIMS@/libvt_ffi_module.so", "vt_ffi_module_report"},
                   .out = "ffi_prep_cif_var with a float variadic -> 3\n",
                   .flags = flags});
  }
  // Without a shim, for reference: the real library answers 3.
  all.push_back({.name = "LibffiAnswersBadArgumentTypeWithoutAShim",
                 .program = "@SHIMS@/vt_shim_local_opener",
                 .steps = {"@SHIMS@/libvt_ffi_module.so", "vt_ffi_module_report"},
                 .out = "ffi_prep_cif_var with a float variadic -> 3\n",
                 .flags = kShim});

  // What the generator serves of the fixture, and what it refuses, with the
  // reasons; by default in one line.
  const std::string fixture = "@SHIMS@/real/libvt_data_library.so.1";
  const std::string wontStart = "vek-talvo-stubs: " + fixture + ": a program that uses vt_data_tls, "
                                "vt_data_via_private, vt_data_private will not start with this shim\n";
  all.push_back({.name = "FixtureServedButForAPrivatePointerAReferenceToItAndATls",
                 .program = "@GENERATOR@",
                 .steps = {"--verbose", "--shim", "s", fixture},
                 .out = "made s/libvt_data_library.so.1: 5 functions, 14 of 17 data objects\n",
                 .err = "vek-talvo-stubs: " + fixture + ": not served (TLS): vt_data_tls@@V_2\n"
                        "vek-talvo-stubs: " + fixture + ": not served (data object: refers to "
                        "vt_data_private@@V_2, which is left out): vt_data_via_private@@V_2\n"
                        "vek-talvo-stubs: " + fixture + ": not served (data object: points into the "
                        "library's private writable data (at 0x@*@), which the library would write and the program would "
                        "not see): vt_data_private@@V_2\n" + wontStart,
                 .flags = kShim});
  all.push_back({.name = "FixtureLeftOutSaidInOneLine",
                 .program = "@GENERATOR@",
                 .steps = {"--shim", "s", fixture},
                 .out = "made s/libvt_data_library.so.1: 5 functions, 14 of 17 data objects\n",
                 .err = "vek-talvo-stubs: " + fixture + ": left out 3 symbols (TLS 1, data object 2); "
                        "--verbose names each\n" + wontStart,
                 .flags = kShim});

  // Several libraries: one line each, or, when one fails, none written and
  // no folder left (here the second link fails).
  all.push_back({.name = "SeveralShimsInOneCall",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --shim s @A@ " + fixture + " 2>/dev/null && ls -A s"},
                 .out = "made s/libvt_target_a.so: 2 functions\n"
                        "made s/libvt_data_library.so.1: 5 functions, 14 of 17 data objects\n"
                        "libvt_data_library.so.1\nlibvt_target_a.so\n",
                 .flags = kShim});
  all.push_back({.name = "SeveralShimsAllOrNoneWhenALinkFails",
                 .program = "/bin/sh",
                 .env = {"CC=sh @TMP@/cc"},
                 // The links may run side by side: the first call is
                 // claimed with mkdir, which one call alone can win.
                 .setup = {"printf '%s\\n' 'echo call >> calls' "
                           "'mkdir first 2>/dev/null && exec cc \"$@\"; exit 1' > cc"},
                 .steps = {"-c", "@GENERATOR@ --shim made/s @A@ " + fixture + " 2>/dev/null; echo status $?; "
                                 "wc -l < calls; [ -e made ] || echo no folder left"},
                 .out = "status 1\n2\nno folder left\n",
                 .flags = kShim});
  all.push_back({.name = "SeveralShimsAllOrNoneWhenALibraryCannotBeRead",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --shim s @A@ /nonexistent/libvt.so.1; echo status $?; [ -e s ] || echo no folder"},
                 .out = "status 1\nno folder\n",
                 .err = "vek-talvo-stubs: /nonexistent/libvt.so.1: No such file or directory\n",
                 .flags = kShim});

  // --describe: the record in a shim, a stub source, its object; strings
  // from the file escaped in text and valid in JSON.
  // (The objects in the order of their names, not of their addresses.)
  all.push_back({.name = "DescribeAShim",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ --describe @SHIMS@/data/libvt_data_library.so.1 > d && "
                                 "sed -n '1,4p;/data objects/p' d && grep ' bytes$' d | LC_ALL=C sort && "
                                 "sed -n '/left out/,$p' d"},
                 .out = "@SHIMS@/data/libvt_data_library.so.1: shared object\n"
                        "  needs the loader libvek_talvo_loader.so.1 in isolation, opened on a first call, "
                        "searched in $ORIGIN:@LOADER_DIR@\n"
                        "shim of " + fixture + "\n"
                        "  SONAME: libvt_data_library.so.1\n"
                        "  data objects: 14\n"
                        "    vt_data_by_address@@V_2, 8 bytes\n"
                        "    vt_data_by_name@@V_2, 8 bytes\n"
                        "    vt_data_counter@@V_2, 4 bytes\n"
                        "    vt_data_counter_address@@V_2, 8 bytes\n"
                        "    vt_data_release@@V_2, 8 bytes\n"
                        "    vt_data_second@@V_2, 8 bytes\n"
                        "    vt_data_started@@V_2, 4 bytes\n"
                        "    vt_data_table@@V_2, 16 bytes\n"
                        "    vt_data_text@@V_2, 16 bytes\n"
                        "    vt_data_unique@@V_2, 4 bytes\n"
                        "    vt_data_versioned@@V_2, 4 bytes\n"
                        "    vt_data_versioned@V_1, 4 bytes\n"
                        "    vt_data_weak@@V_2, 8 bytes\n"
                        "    vt_data_zeros@@V_2, 128 bytes\n"
                        "  left out: 3\n"
                        "    vt_data_tls@@V_2: TLS\n"
                        "    vt_data_via_private@@V_2: data object: refers to vt_data_private@@V_2, which is "
                        "left out\n"
                        "    vt_data_private@@V_2: data object: points into the library's private writable data "
                        "(at 0x@*@), which the library would write and the program would not see\n",
                 .flags = kShim});
  all.push_back({.name = "DescribeAStubSourceAndItsObjectAlike",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ -o a.S @A@ && cc -c a.S && "
                                 "@GENERATOR@ --describe a.S | tail -n +3 > source && "
                                 "@GENERATOR@ --describe a.o | tail -n +3 | diff source - && cat source"},
                 .out = "stubs of @A@\n"
                        "  SONAME: libvt_target_a.so\n"
                        "  load name: libvt_target_a.so\n"
                        "  functions: 2\n"
                        "    vt_fixture_count\n"
                        "    vt_fixture_id\n"
                        "  data objects: 0\n"
                        "  left out: 0\n"});
  // Linked together, each stub file's record is kept, one after the other.
  all.push_back({.name = "DescribeTwoStubFilesLinkedTogether",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ -o a.S @A@ && @GENERATOR@ -o b.S @B@ && cc -c a.S b.S && "
                                 "ld -r a.o b.o -o both.o && @GENERATOR@ --describe both.o | grep '^stubs of'"},
                 .out = "stubs of @A@\nstubs of @B@\n"});
  // A data object whose name holds a quote, a backslash and bytes outside
  // ASCII (one not UTF-8).
  const std::string odd = "\"vt_\\\"q\\\\\303\251\377\"";
  all.push_back({.name = "DescribeEscapesTheFilesStringsAndKeepsTheJsonValid",
                 .program = "/bin/sh",
                 .setup = {"cat > odd.s <<'EOF'\n\t.text\n\t.globl vt_f\n\t.type vt_f, @function\nvt_f: ret\n"
                           "\t.data\n\t.globl " + odd + "\n\t.type " + odd + ", @object\n\t.size " + odd +
                           ", 4\n" + odd + ": .long 7\nEOF",
                           "cc -shared -o libodd.so odd.s -Xlinker --soname=libodd.so"},
                 .steps = {"-c", "@GENERATOR@ --shim s libodd.so >/dev/null && "
                                 "@GENERATOR@ --describe s/libodd.so | grep bytes && "
                                 "@GENERATOR@ --describe s/libodd.so --json | python3 @SHIMS@/first_data_name.py"},
                 .out = "    \"vt_\\\"q\\\\\\303\\251\\377\", 4 bytes\n"
                        "'vt_\"q\\\\\\xe9\\ufffd'\n",
                 .flags = kShim});
  all.push_back({.name = "DescribeAFileWithoutARecord",
                 .program = "@GENERATOR@",
                 .steps = {"--describe", "@A@"},
                 .err = "vek-talvo-stubs: @A@: holds no record of what it serves: it was not written by "
                        "this vek-talvo-stubs\n",
                 .status = "exit 1"});
  // A FIFO nobody writes to is refused at once, as a library given to the
  // generator is, not waited on.
  all.push_back({.name = "DescribeAFifoIsRefusedWithoutWaiting",
                 .program = "/bin/sh",
                 .steps = {"-c", "mkfifo f && timeout 10 @GENERATOR@ --describe f; echo status $?"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: f: is not a regular file\n"});
  return all;
}

class ShimData : public testing::TestWithParam<Case> {};

TEST_P(ShimData, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(ShimData, ShimData, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
