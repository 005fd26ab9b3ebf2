// Isolation where the architecture has no delay-loading port: no seed, no
// slots, so the namespace keeps its own heap, thread keys, errno and ctype
// state and environment. It still serves, and says so once, on the lines
// that a ported build prints when its sharing fails.
#include "harness.h"
#include "no_port.h"

#include <gtest/gtest.h>

namespace vt_test {
namespace {

std::vector<Case> cases() {
  const std::string served = "open -> h1\n"
                             "ns -> 1\n"
                             "open -> h1\n"
                             "ns -> 1\n"
                             "sym vt_fixture_id -> 1\n"
                             "objects -> libc.so.6 @LD_SO@ libvek_talvo_loader.so.1 libvt_target_a.so\n";
  return {
      {.name = "IsolatedServesInANamespaceOfTheCopysOwnAndSaysOnceWhatItKeeps",
       .env = {"VEK_TALVO_NAMESPACE=1"},
       .steps = {"open:@A@", "ns", "open:@A@", "ns", "sym:vt_fixture_id", "objects"},
       .out = served,
       .err = kNoPortWarnings,
       .flags = kIsolated},
      // Opened by a program that loads the loader itself: the same.
      {.name = "IsolatedFromAHostProgramTheSame",
       .env = {"VEK_TALVO_NAMESPACE=1"},
       .steps = {"host-open:@LOADER@", "open:@A@", "ns", "open:@A@", "ns", "sym:vt_fixture_id",
                 "objects"},
       .out = "host-open -> ok\n" + served,
       .err = kNoPortWarnings,
       .flags = kIsolated | kHosted},
      // The switch off: the base namespace, and nothing to say.
      {.name = "BaseSaysNothing",
       .env = {"VEK_TALVO_NAMESPACE=0"},
       .steps = {"open:@A@", "ns"},
       .out = "open -> h1\n"
              "ns -> 0\n"},
  };
}

class NoPort : public testing::TestWithParam<Case> {};

TEST_P(NoPort, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Namespace, NoPort, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
