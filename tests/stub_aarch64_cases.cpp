// Delay-load stubs on aarch64: what the base cases (stub_cases.cpp) do not
// reach of this architecture's ways of passing arguments, and the two
// variant calling conventions, whose callers keep values in registers that
// a base-convention resolver would be free to change. Every call is its
// stub's first, in both modes.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/auxv.h>

#include <string>
#include <utility>
#include <vector>

#ifndef HWCAP_SVE
#define HWCAP_SVE (1UL << 22)
#endif

namespace vt_test {
namespace {

std::vector<Case> cases() {
  const bool sve = (getauxval(AT_HWCAP) & HWCAP_SVE) != 0;
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const std::vector<std::string> env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full"};
    all.push_back({.name = m + "StackIntegersVectorsAndHfasSurviveTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"a64:ints10", "a64:neon", "a64:hfa"},
                   .out = "a64:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                          "a64:neon -> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n"
                          "a64:hfa -> 0.25 0.5 0.75 1 1.5 2.5 3.5 4.25\n",
                   .flags = mode.flags});
    // Every register an argument may travel in, loaded by the caller and
    // kept by the function, the stub's first call between them.
    all.push_back({.name = m + "EveryArgumentRegisterArrivesAsLoaded",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"a64:registers"},
                   .out = "a64:registers -> q0-q7, x0-x8 and x18 as the caller loaded them\n",
                   .flags = mode.flags});
    // The same once the library is open, when the resolver serves the call
    // itself at the function's recorded offset; and from a library of
    // another build, where it must not, and vek_talvo_stubs_bind does.
    // Then the two variant conventions' first calls after the open.
    for (const auto &[dir, label] : {std::pair{"abi-full", ""}, std::pair{"abi-less", "FromAnotherBuild"}}) {
      all.push_back({.name = m + "EveryArgumentRegisterArrivesAtAFirstCallAfterTheOpen" + label,
                     .program = "@STUBS@/vt_stub_scenario",
                     .env = {mode.env, std::string("LD_LIBRARY_PATH=@FIX@/") + dir},
                     .steps = {"a64:ints10", "a64:registers"},
                     .out = "a64:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                            "a64:registers -> q0-q7, x0-x8 and x18 as the caller loaded them\n",
                     .flags = mode.flags});
    }
    all.push_back({.name = m + "VariantConventionsKeepTheirRegistersAtAFirstCallAfterTheOpen",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"a64:ints10", "a64:vector-pcs", "a64:sve"},
                   .out = "a64:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                          "a64:vector-pcs -> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 0 0, "
                          "0 registers changed\n" +
                          std::string(sve ? "a64:sve -> sum 10 of 4, 0 registers changed\n"
                                          : "a64:sve -> no SVE\n"),
                   .flags = mode.flags});
    // q0-q7 carry the arguments; q8-q23 hold the caller's values.
    all.push_back({.name = m + "VectorConventionKeepsQ8ToQ23AcrossTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"a64:vector-pcs"},
                   .out = "a64:vector-pcs -> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 0 0, "
                          "0 registers changed\n",
                   .flags = mode.flags});
    // z0 and p0 carry the arguments; z8-z23 and p4-p15 the caller's values.
    all.push_back({.name = m + "SveConventionKeepsItsRegistersAcrossTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"a64:sve"},
                   .out = sve ? "a64:sve -> sum 10 of 4, 0 registers changed\n" : "a64:sve -> no SVE\n",
                   .flags = mode.flags});
    // The same without SVE (qemu's CPU then has none): the resolver keeps
    // q0-q23 whole instead.
    all.push_back({.name = m + "VectorConventionKeepsQ8ToQ23WithoutSve",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full", "QEMU_CPU=max,sve=off"},
                   .steps = {"a64:vector-pcs"},
                   .out = "a64:vector-pcs -> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 0 0, "
                          "0 registers changed\n",
                   .flags = mode.flags});

    // Branch target identification guards the program's pages and the
    // library's: the stubs' first calls land on landing pads only, and a
    // branch to code without one is stopped, in the program and in the
    // library alike.
    const std::vector<std::string> bti = {mode.env, "LD_LIBRARY_PATH=@FIX@/bti"};
    all.push_back({.name = m + "GuardedPagesFirstCallsLandOnLandingPads",
                   .program = "@STUBS@/vt_stub_bti",
                   .env = bti,
                   .steps = {"first", "pointer", "first"},
                   .out = "first -> 42\npointer -> 42\nfirst -> 42\n",
                   .flags = mode.flags});
    for (const char *where : {"program", "library"}) {
      all.push_back({.name = m + "GuardedPagesStopABranchWithoutALandingPadInThe" + where,
                     .program = "@STUBS@/vt_stub_bti",
                     .env = bti,
                     .steps = {"first", where},
                     .out = "first -> 42\n",
                     .status = "signal 4",
                     .flags = mode.flags});
    }
  }
  // What makes the pages guarded: the property note on both.
  all.push_back({.name = "GuardedProgramAndLibraryAreMarked",
                 .program = "/bin/sh",
                 .steps = {"-c", "readelf -n @STUBS@/vt_stub_bti @FIX@/bti/libvt_bti.so.1 | "
                                 "sed -n 's/^ *Properties: //p'"},
                 .out = "AArch64 feature: BTI, PAC\nAArch64 feature: BTI, PAC\n"});
  return all;
}

class Aarch64Stubs : public testing::TestWithParam<Case> {};

TEST_P(Aarch64Stubs, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, Aarch64Stubs, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
