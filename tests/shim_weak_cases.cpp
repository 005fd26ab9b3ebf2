// A library whose data object holds a weak reference to another library's
// versioned function, as C++ libraries' virtual tables may hold
// __cxa_pure_virtual@CXXABI_1.3 weakly. The shim's link keeps that other
// library, or the linker, finding nothing else that binds there, would drop
// it and fail on the version. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

// libvt_dep defines vt_dep_put in the version VT_DEP_1; libvt_weak refers
// to it weakly from an object, and nowhere else (linked without
// --as-needed, which would drop a library that only weak references name).
const char kLibraries[] =
    "printf '%s\\n' 'VT_DEP_1 { global: vt_dep_put; local: *; };' > dep.map && "
    "printf '%s\\n' '#include <stdio.h>' 'int vt_dep_put(void) { return puts(\"dep called\"); }' > dep.c && "
    "cc -shared -fPIC -o libvt_dep.so.1 -Wl,-soname,libvt_dep.so.1 -Wl,--version-script=dep.map dep.c && "
    "printf '%s\\n' 'extern int vt_dep_put(void) __attribute__((weak));' "
    "'int (*vt_weak_put)(void) = vt_dep_put;' 'int vt_weak_answer(void) { return 42; }' > weak.c && "
    "cc -shared -fPIC -o libvt_weak.so.1 -Wl,-soname,libvt_weak.so.1 weak.c -L. -Wl,--no-as-needed -l:libvt_dep.so.1 && "
    "printf '%s\\n' '#include <stdio.h>' 'extern int (*vt_weak_put)(void);' 'int vt_weak_answer(void);' "
    "'int main(void) { vt_weak_put(); printf(\"answer %d\\n\", vt_weak_answer()); return 0; }' > user.c && "
    "cc -o user user.c -L. -l:libvt_weak.so.1";

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({.name = "WeakVersionedReferenceInADataObjectIsServed",
                 .program = "/bin/sh",
                 .setup = {kLibraries},
                 .steps = {"-c", "@GENERATOR@ --shim s \"$PWD/libvt_weak.so.1\" && "
                                 "readelf -d s/libvt_weak.so.1 | grep -o 'libvt_dep.so.1' && "
                                 "readelf -W --dyn-syms s/libvt_weak.so.1 | grep -o 'WEAK .*vt_dep_put@VT_DEP_1'"},
                 .out = "made s/libvt_weak.so.1: 1 function, 1 of 1 data objects\n"
                        "libvt_dep.so.1\n"
                        "WEAK   DEFAULT  UND vt_dep_put@VT_DEP_1\n",
                 .flags = kShim});
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "ProgramCallsThroughAWeakVersionedReferenceTheShimServes",
                   .program = "/bin/sh",
                   .env = {mode.env},
                   .setup = {kLibraries},
                   .steps = {"-c", "@GENERATOR@ --shim s \"$PWD/libvt_weak.so.1\" >/dev/null && "
                                   "LD_LIBRARY_PATH=\"$PWD/s:$PWD\" ./user"},
                   .out = "dep called\nanswer 42\n",
                   .flags = mode.flags | kShim});
  }
  return all;
}

class ShimWeak : public testing::TestWithParam<Case> {};

TEST_P(ShimWeak, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(ShimWeak, ShimWeak, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
