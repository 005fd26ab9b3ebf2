// Loading into an isolated namespace: the switch, every step of the isolated
// load, each failure with its lines and its fallback. One fresh process per
// case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kOn[] = "VEK_TALVO_NAMESPACE=1";

// After a fallback the target is served from the base namespace.
const char kBaseServed[] = "open -> h1\n"
                           "ns -> 0\n";

std::string isolatedThen(const std::string &rest) { return kIsolatedSetup + rest; }

std::vector<Case> cases() {
  std::vector<Case> all = {
      {.name = "AllStepsSucceedSilentlyAndCallsLandInTheNewNamespace",
       .env = {kOn},
       .steps = {"open:@A@", "ns", "open:@A@", "ns", "sym:vt_fixture_id", "objects"},
       .out = "open -> h1\n"
              "ns -> 1\n"
              "open -> h1\n"
              "ns -> 1\n"
              "sym vt_fixture_id -> 1\n"
              "objects -> libvek_talvo_loader.so.1 libc.so.6 @LD_SO@ "
              "libvt_target_a.so\n",
       // The set-up's open of the target and the calls' reopens are alike.
       .trace = isolatedThen("3 x dlmopen lmid @A@ 0x1002 -> h2\n"
                             "dlclose h2 -> 0\n"),
       .flags = kIsolated},

      {.name = "TargetAlreadyInTheBaseNamespaceGetsASeparateInstance",
       .env = {kOn},
       .steps = {"base-open:@A@", "addr:vt_fixture_id", "sym:vt_fixture_count",
                 "sym:vt_fixture_count", "open:@A@", "addr:vt_fixture_id", "sym:vt_fixture_count",
                 "ns"},
       .out = "base-open -> h1\n"
              "addr vt_fixture_id -> a1\n"
              "sym vt_fixture_count -> 1\n"
              "sym vt_fixture_count -> 2\n"
              "open -> h2\n"
              "addr vt_fixture_id -> a2\n"
              "sym vt_fixture_count -> 1\n"
              "ns -> 1\n",
       .flags = kIsolated},

      {.name = "BareFileNameIsFoundBesideTheLoaderInIsolationToo",
       .env = {kOn},
       .steps = {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1",
                 "copy:@A@:@TMP@/libvt_target_a.so", "host-open:@TMP@/libvek_talvo_loader.so.1",
                 "open:libvt_target_a.so", "ns", "open:libvt_target_a.so", "sym:vt_fixture_id"},
       .out = "copy -> ok\n"
              "copy -> ok\n"
              "host-open -> ok\n"
              "open -> h1\n"
              "ns -> 1\n"
              "open -> h1\n"
              "sym vt_fixture_id -> 1\n",
       .flags = kIsolated | kHosted | kOrigin},

      {.name = "MissingTargetFallsBackThenFailsForGood",
       .env = {kOn},
       .steps = {"open:@TMP@/missing.so", "open:@TMP@/missing.so", "open:@A@"},
       .out = "open -> null ENOENT\n"
              "open -> null ENOENT\n"
              "open -> null ENOENT\n",
       .err = "could not dlmopen talvo: @DLERROR:@TMP@/missing.so@\n" + std::string(kWarning),
       .trace = isolatedThen("dlmopen lmid @TMP@/missing.so 0x1002 -> null\n"
                             "dlopen @TMP@/missing.so 0x2 -> null\n"),
       .flags = kIsolated},

      {.name = "SelfLocationFailsAndFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dladdr:1"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "error: could not determing self library name: \n" + std::string(kWarning),
       .trace = "dladdr -> 0\n"
                "dlopen @A@ 0x2 -> h1\n"
                "dlopen @A@ 0x1002 -> h1\n"
                "dlclose h1 -> 0\n",
       .flags = kIsolated},

      {.name = "OwnCopyNotOpenedFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:1"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "could not dlmopen self: @DLERROR:@SEAM_FAULT@@\n" + std::string(kWarning),
       .trace = "dladdr -> 1\n"
                "dlmopen new @LOADER@ 0x1002 -> null\n"
                "dlopen @A@ 0x2 -> h1\n"
                "dlopen @A@ 0x1002 -> h1\n"
                "dlclose h1 -> 0\n",
       .flags = kIsolated},

      {.name = "OwnFileRemovedSinceLoadingFallsBack",
       .env = {kOn},
       .steps = {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1",
                 "host-open:@TMP@/libvek_talvo_loader.so.1", "rm:@TMP@/libvek_talvo_loader.so.1",
                 "open:@A@", "ns"},
       .out = "copy -> ok\n"
              "host-open -> ok\n"
              "rm -> 0\n" +
              std::string(kBaseServed),
       .err = "could not dlmopen self: @DLERROR:@TMP@/libvek_talvo_loader.so.1@\n" +
              std::string(kWarning),
       .flags = kIsolated | kHosted},

      // Opened by a relative name, the loader still opens its own file as
      // its copy after the process has moved to a directory that holds
      // another file of the same name.
      {.name = "CopyIsTheLoadersOwnFileAfterAChangeOfDirectory",
       .env = {kOn},
       .steps = {"mkdir:real", "mkdir:planted", "copy:@LOADER@:real/libvek_talvo_loader.so.1",
                 "copy:@FIX@/libvt_planted.so:planted/libvek_talvo_loader.so.1", "chdir:real",
                 "host-open:./libvek_talvo_loader.so.1", "chdir:../planted", "open:@A@", "ns"},
       .out = "mkdir -> 0\n"
              "mkdir -> 0\n"
              "copy -> ok\n"
              "copy -> ok\n"
              "chdir -> 0\n"
              "host-open -> ok\n"
              "chdir -> 0\n"
              "open -> h1\n"
              "ns -> 1\n",
       // The loader's own map asked for the size of its search list, then for
       // the directory it was loaded from.
       .trace = "dladdr -> 1\n"
                "dlinfo h1 5 -> 0\n"
                "dlinfo h1 6 -> 0\n"
                "dlmopen new @TMP@/real/./libvek_talvo_loader.so.1 0x1002 -> h2\n"
                "dlinfo h2 1 -> 0\n"
                "dlsym h2 vek_talvo_namespace_init -> found\n"
                "dlsym h2 stdin -> found\n"
                "dlsym h2 stdout -> found\n"
                "dlsym h2 stderr -> found\n"
                "dlsym h2 fflush -> found\n"
                "2 x dlmopen lmid @A@ 0x1002 -> h3\n"
                "dlclose h3 -> 0\n",
       .flags = kIsolated | kHosted},

      {.name = "RelativeSelfNameThatCannotBeMadeAbsoluteFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dlinfo:1"},
       .steps = {"copy:@LOADER@:libvek_talvo_loader.so.1", "host-open:./libvek_talvo_loader.so.1",
                 "open:@A@", "ns"},
       .out = "copy -> ok\n"
              "host-open -> ok\n" +
              std::string(kBaseServed),
       .err = "error: could not determing self library name: ./libvek_talvo_loader.so.1\n" +
              std::string(kWarning),
       .flags = kIsolated | kHosted | kSeam},

      {.name = "NamespaceIdQueryFailureAbortsTheProcess",
       .env = {kOn, "VT_SEAM_FAIL=dlinfo:1"},
       .steps = {"open:@A@"},
       .err = "dlinfo query for LMID failed: @DLINFO_ERROR@\n",
       .trace = "dladdr -> 1\n"
                "dlmopen new @LOADER@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> -1\n",
       .status = "signal 6",
       .flags = kIsolated},

      {.name = "HookNotFoundFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dlsym:1"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "error: could not dlsym vek_talvo_namespace_init\n" + std::string(kWarning),
       .trace = "dladdr -> 1\n"
                "dlmopen new @LOADER@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> 0\n"
                "dlsym h1 vek_talvo_namespace_init -> null\n"
                "dlopen @A@ 0x2 -> h2\n"
                "dlopen @A@ 0x1002 -> h2\n"
                "dlclose h2 -> 0\n",
       .flags = kIsolated},

      {.name = "TargetNotOpenedInTheNamespaceFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:2"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "could not dlmopen talvo: @DLERROR:@SEAM_FAULT@@\n" + std::string(kWarning),
       .trace = isolatedThen("dlmopen lmid @A@ 0x1002 -> null\n"
                             "dlopen @A@ 0x2 -> h2\n"
                             "dlopen @A@ 0x1002 -> h2\n"
                             "dlclose h2 -> 0\n"),
       .flags = kIsolated},

      {.name = "FailedReopenInTheNamespacePrintsTheLoaderReason",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:3"},
       .steps = {"open:@A@", "open:@A@", "ns"},
       .out = "open -> null EXDEV\n"
              "open -> h1\n"
              "ns -> 1\n",
       .err = "could not delay-load vek_talvo: @DLERROR:@SEAM_FAULT@@\n",
       .trace = isolatedThen("dlmopen lmid @A@ 0x1002 -> h2\n"
                             "dlmopen lmid @A@ 0x1002 -> null\n"
                             "dlmopen lmid @A@ 0x1002 -> h2\n"
                             "dlclose h2 -> 0\n"),
       .flags = kIsolated},

      {.name = "SwitchClearedAfterTheFirstCallChangesNothing",
       .env = {kOn},
       .steps = {"open:@A@", "unsetenv:VEK_TALVO_NAMESPACE", "open:@A@", "ns"},
       .out = "open -> h1\n"
              "unsetenv -> ok\n"
              "open -> h1\n"
              "ns -> 1\n",
       .flags = kIsolated},

      {.name = "EntryShadowedByAnotherObjectStillFindsTheLoadersOwnFile",
       .env = {kOn, "LD_PRELOAD=@FIX@/libvt_shadow.so"},
       .steps = {"open:@A@", "ns"},
       .out = "open -> h1\n"
              "ns -> 1\n",
       .flags = kIsolated},
  };

  // Anything but exactly "1" leaves the switch off, silently.
  const std::pair<const char *, const char *> offValues[] = {
      {"Empty", ""},      {"Zero", "0"},        {"Eleven", "11"}, {"OneBlank", "1 "},
      {"BlankOne", " 1"}, {"ZeroOne", "01"},    {"Word", "true"},
  };
  for (const auto &[label, value] : offValues) {
    all.push_back({.name = std::string("SwitchValue") + label + "LeavesIsolationOff",
                   .env = {std::string("VEK_TALVO_NAMESPACE=") + value},
                   .steps = {"open:@A@", "ns"},
                   .out = kBaseServed,
                   .trace = "dlopen @A@ 0x2 -> h1\n"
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
