// The generator's options in the orders a user gives them. One fresh
// process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  std::vector<Case> all;
  // --json before the FILE of --describe, as well as after it: the same
  // JSON object.
  all.push_back({.name = "DescribeWithJsonBeforeTheFile",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ -o a.S @A@ && @GENERATOR@ --describe --json a.S > before && "
                                 "@GENERATOR@ --describe a.S --json > after && cmp before after && "
                                 "head -c 1 before && echo"},
                 .out = "{\n"});
  all.push_back({.name = "DescribeWithJsonTwiceIsRefused",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ -o a.S @A@ && @GENERATOR@ --describe --json a.S --json 2>&1 | head -n 1"},
                 .out = "vek-talvo-stubs: option '--json' given twice\n"});
  // The static library that vek_talvo_add_stubs makes holds the stubs'
  // object: an archive is said to be one, with what to describe instead.
  all.push_back({.name = "DescribeOfAStaticArchiveSaysWhatToDescribe",
                 .program = "/bin/sh",
                 .steps = {"-c", "@GENERATOR@ -o a.S @A@ && cc -c a.S && ar rcs a.a a.o && "
                                 "@GENERATOR@ --describe a.a; echo status $?"},
                 .out = "status 1\n",
                 .err = "vek-talvo-stubs: a.a: is a static archive: describe the object in it, or what it was "
                        "linked into\n"});
  // What is written to standard output is the answer: when it cannot be
  // written (a full disk, a closed descriptor), the status says so, and a
  // line why, never 0.
  struct Unwritten {
    const char *name;
    const char *call;
    const char *to;
    const char *why;
  };
  const Unwritten unwritten[] = {
      {"DescribeToAFullDisk", "--describe a.S", ">/dev/full", "No space left on device"},
      {"DescribeAsJsonToAFullDisk", "--describe a.S --json", ">/dev/full", "No space left on device"},
      {"DescribeToAClosedOutput", "--describe a.S", ">&-", "Bad file descriptor"},
      {"HelpToAFullDisk", "--help", ">/dev/full", "No space left on device"},
      {"VersionToAFullDisk", "--version", ">/dev/full", "No space left on device"},
  };
  for (const Unwritten &u : unwritten) {
    all.push_back({.name = std::string(u.name) + "FailsSayingWhy",
                   .program = "/bin/sh",
                   .steps = {"-c", std::string("@GENERATOR@ -o a.S @A@ && @GENERATOR@ ") + u.call + " " + u.to +
                                   "; echo status $?"},
                   .out = "status 1\n",
                   .err = std::string("vek-talvo-stubs: cannot write standard output: ") + u.why + "\n"});
  }
  return all;
}

class GeneratorOption : public testing::TestWithParam<Case> {};

TEST_P(GeneratorOption, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(GeneratorOption, GeneratorOption, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
