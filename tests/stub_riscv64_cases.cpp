// Delay-load stubs on riscv64: every argument register through a first
// call, loaded by an assembler caller and compared by an assembler callee,
// and the vector registers of the variant calling convention, which a
// base-convention resolver would be free to change. Every call is its
// stub's first, in both modes.
#include "harness.h"

#include <gtest/gtest.h>

#include <sys/auxv.h>

#include <string>
#include <utility>
#include <vector>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  const bool vector = (getauxval(AT_HWCAP) & (1ul << ('V' - 'A'))) != 0;
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const std::vector<std::string> env = {mode.env, "LD_LIBRARY_PATH=@FIX@/abi-full"};
    all.push_back({.name = m + "StackIntegersFlattenedAggregatesAndSpilledDoublesSurviveTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"rv:ints10", "rv:aggregates", "rv:spill"},
                   .out = "rv:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                          "rv:aggregates -> 0.25 0.5 0.75 1.5 -42\n"
                          "rv:spill -> 1 2 3 4 5 6 7 8 | 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "EveryArgumentRegisterSurvivesTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"rv:registers"},
                   .out = "rv:registers -> a0-a7, fa0-fa7 and t2 as the caller loaded them\n",
                   .flags = mode.flags});
    // The vector function's first call, then the base one's in the same
    // process: the variant entry leaves nothing behind for the other.
    all.push_back({.name = m + "VectorArgumentsOfTheVariantConventionSurviveTheFirstCall",
                   .program = "@STUBS@/vt_stub_scenario",
                   .env = env,
                   .steps = {"rv:vectors", "rv:registers", "ints"},
                   .out = std::string(vector ? "rv:vectors -> v0, v8-v23, vl and vxrm as the caller set them\n"
                                             : "rv:vectors -> no V\n") +
                          "rv:registers -> a0-a7, fa0-fa7 and t2 as the caller loaded them\n"
                          "ints -> 1 -2 3 -4 5 -6 7 -8\n",
                   .flags = mode.flags});
    // Both entries' first calls once the library is open, when the resolver
    // serves them itself at their recorded offsets; and from a library of
    // another build, where it must not, and vek_talvo_stubs_bind does.
    for (const auto &[dir, label] : {std::pair{"abi-full", ""}, std::pair{"abi-less", "FromAnotherBuild"}}) {
      all.push_back({.name = m + "EveryArgumentRegisterSurvivesAFirstCallAfterTheOpen" + label,
                     .program = "@STUBS@/vt_stub_scenario",
                     .env = {mode.env, std::string("LD_LIBRARY_PATH=@FIX@/") + dir},
                     .steps = {"rv:ints10", "rv:registers", "rv:vectors"},
                     .out = "rv:ints10 -> 1 -2 3 -4 5 -6 7 -8 9 -10\n"
                            "rv:registers -> a0-a7, fa0-fa7 and t2 as the caller loaded them\n" +
                            std::string(vector ? "rv:vectors -> v0, v8-v23, vl and vxrm as the caller set them\n"
                                               : "rv:vectors -> no V\n"),
                     .flags = mode.flags});
    }
    // The same through the fixture's shim, in front of a program linked
    // against the fixture: the shim's first calls keep them too.
    all.push_back({.name = m + "ArgumentAndVectorRegistersSurviveTheShimsFirstCalls",
                   .program = "@SHIMS@/vt_shim_abi_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@SHIMS@/abi:@LOADER_DIR@"},
                   .steps = {"vectors", "registers"},
                   .out = std::string(vector ? "vectors -> v0, v8-v23, vl and vxrm as the caller set them\n"
                                             : "vectors -> no V\n") +
                          "registers -> a0-a7, fa0-fa7 and t2 as the caller loaded them\n",
                   .flags = mode.flags | kShim});
  }
  // The program that calls a variant-CC function through a PLT is marked
  // for the dynamic loader to bind it at start-up (to the shim's export),
  // since glibc's lazy resolver would not keep the vector registers.
  all.push_back({.name = "ProgramCallingAVariantFunctionIsBoundAtStartUp",
                 .program = "/bin/sh",
                 .steps = {"-c", "readelf -d @SHIMS@/vt_shim_abi_user | grep -o RISCV_VARIANT_CC"},
                 .out = "RISCV_VARIANT_CC\n"});
  return all;
}

class Riscv64Stubs : public testing::TestWithParam<Case> {};

TEST_P(Riscv64Stubs, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, Riscv64Stubs, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
