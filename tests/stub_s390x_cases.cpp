// Delay-load stubs on s390x: what the base cases (stub_cases.cpp) do not
// reach of this architecture's ways of passing arguments. r6 carries the
// fifth integer argument though the callee must keep it; f0, f2, f4 and f6
// the floating-point ones; v24-v31 the vector ABI's, on z13 and later.
// Every call is its stub's first, in both modes.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/auxv.h>

#include <string>
#include <utility>
#include <vector>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  const bool vectors = (getauxval(AT_HWCAP) & HWCAP_S390_VXRS) != 0;
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const std::vector<std::string> env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full"};
    all.push_back({.name = m + "FifthIntegerFloatsAndVectorsSurviveTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"s390x:mixed", "s390x:vectors"},
                   .out = "s390x:mixed -> 1 -2 3 -4 5 -6 | 0.5 1.5 2.5 3.5 4.5\n" +
                          std::string(vectors ? "s390x:vectors -> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n"
                                              : "s390x:vectors -> no vector facility\n"),
                   .flags = mode.flags});
    // Every register an argument may travel in, loaded by the caller and
    // kept by the function, the stub's first call between them.
    all.push_back({.name = m + "EveryArgumentRegisterArrivesAsLoaded",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"s390x:registers"},
                   .out = "s390x:registers -> r2-r6, f0, f2, f4 and f6 as the caller loaded them\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "EveryVectorArgumentRegisterArrivesAsLoaded",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"s390x:vector-registers"},
                   .out = vectors ? "s390x:vector-registers -> v24-v31 as the caller loaded them\n"
                                  : "s390x:vector-registers -> no vector facility\n",
                   .flags = mode.flags});
    // The same once the library is open, when the resolver serves the call
    // itself at the function's recorded offset; and from a library of
    // another build, where it must not, and vek_talvo_stubs_bind does.
    for (const auto &[dir, label] : {std::pair{"abi-full", ""}, std::pair{"abi-less", "FromAnotherBuild"}}) {
      all.push_back({.name = m + "EveryArgumentRegisterArrivesAtAFirstCallAfterTheOpen" + label,
                     .program = "@STUBS@/vt_stub_scenario",
                     .env = {mode.env, std::string("LD_LIBRARY_PATH=@FIX@/") + dir},
                     .steps = {"s390x:mixed", "s390x:registers", "s390x:vector-registers"},
                     .out = "s390x:mixed -> 1 -2 3 -4 5 -6 | 0.5 1.5 2.5 3.5 4.5\n"
                            "s390x:registers -> r2-r6, f0, f2, f4 and f6 as the caller loaded them\n" +
                            std::string(vectors ? "s390x:vector-registers -> v24-v31 as the caller loaded them\n"
                                                : "s390x:vector-registers -> no vector facility\n"),
                     .flags = mode.flags});
    }
    // A first call made before the program's constructors (and the stubs'
    // run-time part's) have run, from a preloaded library's: the resolver
    // cannot count on anything a constructor learns.
    all.push_back({.name = m + "EveryVectorArgumentRegisterArrivesBeforeTheProgramsConstructors",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full",
                           "LD_PRELOAD=@STUBS@/libvt_stub_early.so", "VT_EARLY_STEP=vector-registers"},
                   .steps = {"s390x:registers"},
                   .out = std::string(vectors ? "early: v24-v31 as the caller loaded them\n"
                                              : "early: no vector facility\n") +
                          "s390x:registers -> r2-r6, f0, f2, f4 and f6 as the caller loaded them\n",
                   .flags = mode.flags});
    // A CPU without the vector facility (as before z13): the resolver must
    // not touch v24-v31 there, or the first call traps.
    all.push_back({.name = m + "FirstCallsRunOnACpuWithoutTheVectorFacility",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full", "QEMU_CPU=qemu,vx=off,vxeh=off"},
                   .steps = {"s390x:mixed", "s390x:registers", "s390x:vectors"},
                   .out = "s390x:mixed -> 1 -2 3 -4 5 -6 | 0.5 1.5 2.5 3.5 4.5\n"
                          "s390x:registers -> r2-r6, f0, f2, f4 and f6 as the caller loaded them\n"
                          "s390x:vectors -> no vector facility\n",
                   .flags = mode.flags});
  }
  return all;
}

class S390xStubs : public testing::TestWithParam<Case> {};

TEST_P(S390xStubs, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, S390xStubs, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
