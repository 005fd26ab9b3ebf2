// Delay-load stubs on ppc64el (ELFv2): what the base cases (stub_cases.cpp)
// do not reach of this architecture's ways of passing arguments, and every
// argument register with the TOC pointer and the entry's r12 checked at the
// function and after the return. Every call is its stub's first, in both
// modes.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const std::vector<std::string> env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full"};
    all.push_back({.name = m + "StackIntegersDoublesVectorsAndHfasSurviveTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"ppc:ints10", "ppc:doubles14", "ppc:vectors13", "ppc:hfa"},
                   .out = "ppc:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                          "ppc:doubles14 -> 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5 11.5 12.5 13.5\n"
                          "ppc:vectors13 -> 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 "
                          "24 25 26\n"
                          "ppc:hfa -> 0.25 0.5 0.75 1 1.5 2.5 3.5 4.25\n",
                   .flags = mode.flags});
    // Every register an argument may travel in, loaded by an assembler
    // caller and kept by an assembler function, the stub's first call
    // between them.
    all.push_back({.name = m + "EveryArgumentRegisterArrivesAsLoaded",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"ppc:registers"},
                   .out = "ppc:registers -> v2-v13, f1-f13, r3-r11, the entry's r12, r1 and the "
                          "caller's r2 as they must be\n",
                   .flags = mode.flags});
    // The same once the library is open, when the resolver serves the call
    // itself at the function's recorded offset; and from a library of
    // another build, where it must not, and vek_talvo_stubs_bind does.
    for (const auto &[dir, label] : {std::pair{"abi-full", ""}, std::pair{"abi-less", "FromAnotherBuild"}}) {
      all.push_back({.name = m + "EveryArgumentRegisterArrivesAtAFirstCallAfterTheOpen" + label,
                     .program = "@STUBS@/vt_stub_scenario",
                     .env = {mode.env, std::string("LD_LIBRARY_PATH=@FIX@/") + dir},
                     .steps = {"ppc:ints10", "ppc:registers"},
                     .out = "ppc:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                            "ppc:registers -> v2-v13, f1-f13, r3-r11, the entry's r12, r1 and the "
                            "caller's r2 as they must be\n",
                     .flags = mode.flags});
    }
  }
  return all;
}

class Ppc64elStubs : public testing::TestWithParam<Case> {};

TEST_P(Ppc64elStubs, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, Ppc64elStubs, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
