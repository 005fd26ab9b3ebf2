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

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const bool iso = isolated(mode);
    const unsigned flags = mode.flags | kShim;

    // xmllint uses xmlFree and the other objects of libxml2. In isolation
    // the library's blocks come from the namespace's heap and xmlFree is the
    // program's free: --memory, which frees them through xmlFree, aborts
    // there until the namespace shares the program's heap.
    struct Xmllint {
      const char *name;
      const char *arguments;
    };
    const Xmllint runs[] = {{"Version", "--version"},
                            {"Xpath", "--xpath 'count(//vek[@n>100])' doc.xml"},
                            {"Format", "--format doc.xml"},
                            {"Memory", "--memory doc.xml"}};
    for (const Xmllint &run : runs) {
      const bool heapShared = !(iso && std::string(run.name) == "Memory");
      all.push_back({.name = m + "Xmllint" + run.name + "AsWithoutTheShim",
                     .program = "/bin/sh",
                     .env = {mode.env, inFront("xml2")},
                     .setup = {kDocument},
                     .steps = {"-c", std::string(kSame) + " xmllint " + run.arguments},
                     .out = heapShared ? "identical\n" : "@**@double free or corruption@**@",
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
    // object. The library's constructor sets an object: the program reads
    // the file's bytes until the library is loaded, and afterwards, in
    // isolation, still, since there the library writes its own copy.
    all.push_back({.name = m + "EveryKindOfReferenceInTheProgramsCopies",
                   .program = "@SHIMS@/vt_shim_data_user",
                   .env = {mode.env, inFront("data")},
                   .steps = {"@SHIMS@/libvt_data_module.so"},
                   .out = "before the first call: started 1\n"
                          "text talvo, table[2] 30, zeros[31] 0, versioned 2\n"
                          "by name -> 42, the same function\n"
                          "by address -> 42, the same function\n"
                          "release: the same function as free\n"
                          "second -> 20, the same object\n"
                          "counter address: the same object\n" +
                          std::string(iso ? "after the first call: started 1\n"
                                            "the library sees another counter\n"
                                            "the program wrote 8, the library reads 7\n"
                                          : "after the first call: started 2\n"
                                            "the library sees the same counter\n"
                                            "the program wrote 8, the library reads 8\n") +
                          "the module sees the same counter\n",
                   .flags = flags});

    // The shim needed only by a module opened in a local scope: the
    // library binds to the same copy as the module, as linked directly.
    all.push_back({.name = m + "LibraryBindsToTheModulesCopyFromALocalScope",
                   .program = "@SHIMS@/vt_shim_local_opener",
                   .env = {mode.env, inFront("data")},
                   .steps = {"@SHIMS@/libvt_data_module.so", "vt_data_module_report"},
                   .out = iso ? "the library sees another counter\n"
                                "the module wrote 9, the library reads 7\n"
                              : "the library sees the module's counter\n"
                                "the module wrote 9, the library reads 9\n",
                   .flags = flags});
    all.push_back({.name = m + "LibffiComparesTheModulesObjectFromALocalScope",
                   .program = "@SHIMS@/vt_shim_local_opener",
                   .env = {mode.env, inFront("ffi")},
                   .steps = {"@SHIMS@/libvt_ffi_module.so", "vt_ffi_module_report"},
                   .out = std::string("ffi_prep_cif_var with a float variadic -> ") +
                          (iso ? "0\n" : "3\n"),
                   .flags = flags});
  }
  // Without a shim, for reference: the real library answers 3.
  all.push_back({.name = "LibffiAnswersBadArgumentTypeWithoutAShim",
                 .program = "@SHIMS@/vt_shim_local_opener",
                 .steps = {"@SHIMS@/libvt_ffi_module.so", "vt_ffi_module_report"},
                 .out = "ffi_prep_cif_var with a float variadic -> 3\n",
                 .flags = kShim});
  return all;
}

class ShimData : public testing::TestWithParam<Case> {};

TEST_P(ShimData, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(ShimData, ShimData, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
