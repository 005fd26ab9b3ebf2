// Where the generator looks for the run-time part it links into a shim: an
// installed copy looks only where it is installed, never in the tree it was
// built in. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  std::vector<Case> all;
  // A copy in a prefix without the run-time part beside it, while the build
  // tree still holds one: refused, and the tree is not among the places
  // named.
  all.push_back({.name = "InstalledCopyDoesNotSearchItsBuildTree",
                 .program = "/bin/sh",
                 .setup = {"mkdir -p p/bin && cp @GENERATOR@ p/bin/"},
                 .steps = {"-c", "p/bin/vek-talvo-stubs --shim s @A@ 2>err; echo status $?; "
                                 "grep -o 'no run-time part for ' err; grep -c '@STUBS@' err; true"},
                 .out = "status 1\nno run-time part for \n0\n",
                 .flags = kShim});
  return all;
}

class GeneratorPlace : public testing::TestWithParam<Case> {};

TEST_P(GeneratorPlace, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(GeneratorPlace, GeneratorPlace, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
