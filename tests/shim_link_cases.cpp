// A shim's data objects at their edges: the libraries their references
// name stay needed; in isolation an object the library's constructor builds
// stays readable by the library, and a function an object holds has one
// address on both sides. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kFixture[] = "@SHIMS@/real/libvt_weak_ref.so.1";

std::vector<Case> cases() {
  std::vector<Case> all;
  // The object's one reference to the other library is weak, at that
  // library's version: the shim is made, and needs that library.
  all.push_back({.name = "AWeakVersionedReferenceAloneKeepsItsLibraryNeeded",
                 .program = "/bin/sh",
                 .steps = {"-c", std::string("@GENERATOR@ --shim s ") + kFixture +
                                     " && readelf -dW s/libvt_weak_ref.so.1 | grep -c 'NEEDED.*libvt_weak_dep'"},
                 .out = "made s/libvt_weak_ref.so.1: 1 function, 1 of 1 data objects\n1\n",
                 .flags = kShim});
  // The program reads the object through the shim and calls through it.
  for (const Mode &mode : kModes) {
    all.push_back({.name = mode.label + std::string("ProgramCallsThroughAWeakVersionedReference"),
                   .program = "@SHIMS@/vt_shim_weak_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@TMP@/s:@SHIMS@/real:@LOADER_DIR@"},
                   .setup = {std::string("@GENERATOR@ --shim s ") + kFixture + " >/dev/null"},
                   .out = "hook -> 3, call -> 7\n",
                   .flags = mode.flags | kShim});
  }
  // The library's constructor builds one object from nothing: in isolation
  // the library goes on reading what it built. Another holds one of its
  // functions, which it tells by its address: the address it reads there
  // and its own reference to the function are one, as linked directly.
  for (const Mode &mode : kModes) {
    all.push_back({.name = mode.label + std::string("LibraryReadsItsBuiltObjectAndKnowsItsFunction"),
                   .program = "@SHIMS@/vt_shim_built_user",
                   .env = {mode.env, "LD_LIBRARY_PATH=@SHIMS@/built:@LOADER_DIR@"},
                   .out = "the library reads: built by the constructor\n"
                          "the library's handler is its default: yes\n",
                   .flags = mode.flags | kShim});
  }
  return all;
}

class ShimLinked : public testing::TestWithParam<Case> {};

TEST_P(ShimLinked, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Generator, ShimLinked, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
