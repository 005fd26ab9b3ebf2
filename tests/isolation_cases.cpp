// Loading into an isolated namespace: the switch, every step of the isolated
// load, each failure with its lines and its fallback. One fresh process per
// case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kWarning[] =
    "warning: could not open talvo into isolated namespace. Falling back to base.\n";
const char kNoFile[] = ": cannot open shared object file: No such file or directory\n";
const char kOn[] = "VEK_TALVO_NAMESPACE=1";

// The isolated load's calls up to the target, when they all succeed.
const char kSelfCopy[] = "dladdr -> 1\n"
                         "dlmopen new @LOADER@ 0x1002 -> h1\n"
                         "dlinfo h1 1 -> 0\n"
                         "dlsym h1 vek_talvo_namespace_init -> found\n";

// After a fallback the target is served from the base namespace.
const char kBaseServed[] = "open -> h1\n"
                           "ns -> 0\n";

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"AllStepsSucceedSilentlyAndCallsLandInTheNewNamespace",
       {kOn},
       {"open:@A@", "ns", "open:@A@", "ns", "sym:vt_fixture_id", "objects"},
       "open -> h1\n"
       "ns -> 1\n"
       "open -> h1\n"
       "ns -> 1\n"
       "sym vt_fixture_id -> 1\n"
       "objects -> libvek_talvo_loader.so.1 libc.so.6 ld-linux-x86-64.so.2 libvt_target_a.so\n",
       "",
       // The set-up's open of the target and the calls' reopens are alike.
       kSelfCopy + std::string("3 x dlmopen lmid @A@ 0x1002 -> h2\n"
                               "dlclose h2 -> 0\n"),
       "exit 0",
       kIsolated},

      {"TargetAlreadyInTheBaseNamespaceGetsASeparateInstance",
       {kOn},
       {"base-open:@A@", "addr:vt_fixture_id", "sym:vt_fixture_count", "sym:vt_fixture_count",
        "open:@A@", "addr:vt_fixture_id", "sym:vt_fixture_count", "ns"},
       "base-open -> h1\n"
       "addr vt_fixture_id -> a1\n"
       "sym vt_fixture_count -> 1\n"
       "sym vt_fixture_count -> 2\n"
       "open -> h2\n"
       "addr vt_fixture_id -> a2\n"
       "sym vt_fixture_count -> 1\n"
       "ns -> 1\n",
       "",
       {},
       "exit 0",
       kIsolated},

      {"BareFileNameIsFoundBesideTheLoaderInIsolationToo",
       {kOn},
       {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1", "copy:@A@:@TMP@/libvt_target_a.so",
        "host-open:@TMP@/libvek_talvo_loader.so.1", "open:libvt_target_a.so", "ns",
        "open:libvt_target_a.so", "sym:vt_fixture_id"},
       "copy -> ok\n"
       "copy -> ok\n"
       "host-open -> ok\n"
       "open -> h1\n"
       "ns -> 1\n"
       "open -> h1\n"
       "sym vt_fixture_id -> 1\n",
       "",
       {},
       "exit 0",
       kIsolated | kHosted | kOrigin},

      {"MissingTargetFallsBackThenFailsForGood",
       {kOn},
       {"open:@TMP@/missing.so", "open:@TMP@/missing.so", "open:@A@"},
       "open -> null ENOENT\n"
       "open -> null ENOENT\n"
       "open -> null ENOENT\n",
       "could not dlmopen talvo: @TMP@/missing.so" + (kNoFile + std::string(kWarning)),
       kSelfCopy + std::string("dlmopen lmid @TMP@/missing.so 0x1002 -> null\n"
                               "dlopen @TMP@/missing.so 0x2 -> null\n"),
       "exit 0",
       kIsolated},

      {"SelfLocationFailsAndFallsBack",
       {kOn, "VT_SEAM_FAIL=dladdr:1"},
       {"open:@A@", "ns"},
       kBaseServed,
       "error: could not determing self library name: \n" + std::string(kWarning),
       "dladdr -> 0\n"
       "dlopen @A@ 0x2 -> h1\n"
       "dlopen @A@ 0x1002 -> h1\n"
       "dlclose h1 -> 0\n",
       "exit 0",
       kIsolated},

      {"OwnCopyNotOpenedFallsBack",
       {kOn, "VT_SEAM_FAIL=dlmopen:1"},
       {"open:@A@", "ns"},
       kBaseServed,
       "could not dlmopen self: @SEAM_FAULT@" + (kNoFile + std::string(kWarning)),
       "dladdr -> 1\n"
       "dlmopen new @LOADER@ 0x1002 -> null\n"
       "dlopen @A@ 0x2 -> h1\n"
       "dlopen @A@ 0x1002 -> h1\n"
       "dlclose h1 -> 0\n",
       "exit 0",
       kIsolated},

      {"OwnFileRemovedSinceLoadingFallsBack",
       {kOn},
       {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1", "host-open:@TMP@/libvek_talvo_loader.so.1",
        "rm:@TMP@/libvek_talvo_loader.so.1", "open:@A@", "ns"},
       "copy -> ok\n"
       "host-open -> ok\n"
       "rm -> 0\n" +
           std::string(kBaseServed),
       "could not dlmopen self: @TMP@/libvek_talvo_loader.so.1" + (kNoFile + std::string(kWarning)),
       {},
       "exit 0",
       kIsolated | kHosted},

      {"NamespaceIdQueryFailureAbortsTheProcess",
       {kOn, "VT_SEAM_FAIL=dlinfo:1"},
       {"open:@A@"},
       "",
       "dlinfo query for LMID failed: unsupported dlinfo request\n",
       "dladdr -> 1\n"
       "dlmopen new @LOADER@ 0x1002 -> h1\n"
       "dlinfo h1 1 -> -1\n",
       "signal 6",
       kIsolated},

      {"HookNotFoundFallsBack",
       {kOn, "VT_SEAM_FAIL=dlsym:1"},
       {"open:@A@", "ns"},
       kBaseServed,
       "error: could not dlsym vek_talvo_namespace_init\n" + std::string(kWarning),
       "dladdr -> 1\n"
       "dlmopen new @LOADER@ 0x1002 -> h1\n"
       "dlinfo h1 1 -> 0\n"
       "dlsym h1 vek_talvo_namespace_init -> null\n"
       "dlopen @A@ 0x2 -> h2\n"
       "dlopen @A@ 0x1002 -> h2\n"
       "dlclose h2 -> 0\n",
       "exit 0",
       kIsolated},

      {"TargetNotOpenedInTheNamespaceFallsBack",
       {kOn, "VT_SEAM_FAIL=dlmopen:2"},
       {"open:@A@", "ns"},
       kBaseServed,
       "could not dlmopen talvo: @SEAM_FAULT@" + (kNoFile + std::string(kWarning)),
       kSelfCopy + std::string("dlmopen lmid @A@ 0x1002 -> null\n"
                               "dlopen @A@ 0x2 -> h2\n"
                               "dlopen @A@ 0x1002 -> h2\n"
                               "dlclose h2 -> 0\n"),
       "exit 0",
       kIsolated},

      {"FailedReopenInTheNamespacePrintsTheLoaderReason",
       {kOn, "VT_SEAM_FAIL=dlmopen:3"},
       {"open:@A@", "open:@A@", "ns"},
       "open -> null EXDEV\n"
       "open -> h1\n"
       "ns -> 1\n",
       "could not delay-load vek_talvo: @SEAM_FAULT@" + std::string(kNoFile),
       kSelfCopy + std::string("dlmopen lmid @A@ 0x1002 -> h2\n"
                               "dlmopen lmid @A@ 0x1002 -> null\n"
                               "dlmopen lmid @A@ 0x1002 -> h2\n"
                               "dlclose h2 -> 0\n"),
       "exit 0",
       kIsolated},

      {"SwitchClearedAfterTheFirstCallChangesNothing",
       {kOn},
       {"open:@A@", "unsetenv:VEK_TALVO_NAMESPACE", "open:@A@", "ns"},
       "open -> h1\n"
       "unsetenv -> ok\n"
       "open -> h1\n"
       "ns -> 1\n",
       "",
       {},
       "exit 0",
       kIsolated},

      {"EntryShadowedByAnotherObjectStillFindsTheLoadersOwnFile",
       {kOn, "LD_PRELOAD=@FIX@/libvt_shadow.so"},
       {"open:@A@", "ns"},
       "open -> h1\n"
       "ns -> 1\n",
       "",
       {},
       "exit 0",
       kIsolated},

      {"ManyThreadsMakingTheFirstCallShareOneIsolatedSetup",
       {kOn},
       {"threads:32:@A@", "ns"},
       "threads 32 -> 32x h1, later calls differing 0\n"
       "ns -> 1\n",
       "",
       kSelfCopy + std::string("3233 x dlmopen lmid @A@ 0x1002 -> h2\n"
                               "dlclose h2 -> 0\n"),
       "exit 0",
       kIsolated},
  };

  // Anything but exactly "1" leaves the switch off, silently.
  const std::pair<const char *, const char *> offValues[] = {
      {"Empty", ""}, {"Zero", "0"},           {"Eleven", "11"}, {"OneBlank", "1 "},
      {"BlankOne", " 1"}, {"ZeroOne", "01"}, {"Word", "true"},
  };
  for (const auto &[label, value] : offValues) {
    all.push_back({std::string("SwitchValue") + label + "LeavesIsolationOff",
                   {std::string("VEK_TALVO_NAMESPACE=") + value},
                   {"open:@A@", "ns"},
                   kBaseServed,
                   "",
                   "dlopen @A@ 0x2 -> h1\n"
                   "dlopen @A@ 0x1002 -> h1\n"
                   "dlclose h1 -> 0\n"});
  }
  return all;
}

class Isolation : public testing::TestWithParam<Case> {};

TEST_P(Isolation, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Namespace, Isolation, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
