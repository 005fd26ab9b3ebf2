// Loading into an isolated namespace: the switch, every step of the isolated
// load, each failure with its lines and its fallback. One fresh process per
// case.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vt_test {
namespace {

// Each row of the first table in cases() carries this entry in its env together with kIsolated,
// the rows that end in the base namespace included, since they too start out with the switch on.
// The variable's name is spelled out twice more, in the unsetenv step and in the loop over the off
// values, so a rename has to reach all three places.
const char kOn[] = "VEK_TALVO_NAMESPACE=1";

// After a fallback the target is served from the base namespace.
const char kBaseServed[] = "open -> h1\n"
                           "ns -> 0\n";

// Puts the trace of a set-up that went through in front of what a row expects after it. Handles in
// a trace are numbered in order of first appearance, and the set-up uses up three: h1 for the
// seed, h2 for the C library, h3 for the loader's copy. The text passed in therefore has to name
// its first new handle h4. A row whose set-up stops early can't use this and spells its trace out.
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
              "objects -> seed.so libc.so.6 @LD_SO@ libvek_talvo_loader.so.1 "
              "libvt_target_a.so\n",
       // The set-up's open of the target and the calls' reopens are alike.
       .trace = isolatedThen("dlmopen lmid @A@ 0x1002 -> h4\n"
                             "dlopen @LOADER@ 0x1006 -> h5\n"
                             "2 x dlmopen lmid @A@ 0x1002 -> h4\n"
                             "dlclose h4 -> 0\n"),
       .flags = kIsolated},

      // A direct caller's target never has its references pointed elsewhere:
      // its calls after the set-up walk no object of the namespace, nor wait
      // for another thread's walk.
      {.name = "RepeatedCallsWalkNoObject",
       .env = {kOn},
       .steps = {"open:@A@", "finds", "open:@A@", "open:@A@", "threads:4:@A@", "finds"},
       .out = "open -> h1\n"
              "finds -> @*@\n"
              "open -> h1\n"
              "open -> h1\n"
              "threads 4 -> 4x h1, later calls differing 0\n"
              "finds -> 0\n",
       .flags = kIsolated | kSeam},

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
       .steps = {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1", "mkdir:@TMP@/vek_talvo",
                 "copy:@SEED@:@TMP@/vek_talvo/seed.so",
                 "copy:@A@:@TMP@/libvt_target_a.so", "host-open:@TMP@/libvek_talvo_loader.so.1",
                 "open:libvt_target_a.so", "ns", "open:libvt_target_a.so", "sym:vt_fixture_id"},
       .out = "copy -> ok\n"
              "mkdir -> 0\n"
              "copy -> ok\n"
              "copy -> ok\n"
              "host-open -> ok\n"
              "open -> h1\n"
              "ns -> 1\n"
              "open -> h1\n"
              "sym vt_fixture_id -> 1\n",
       .flags = kIsolated | kHosted | kOrigin | kSharing},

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
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:3"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "could not dlmopen self: @DLERROR:@SEAM_FAULT@@\n" + std::string(kWarning),
       .trace = "dladdr -> 1\n"
                "dlmopen new @SEED@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> 0\n"
                "dlsym h1 vek_talvo_seed_table -> found\n"
                "dlsym h1 vt_seed_each_object -> found\n"
                "@SEED_FILLING@"
                "dlmopen lmid @LIBC@ 0x1002 -> h2\n"
                "dlmopen lmid @LOADER@ 0x1001 -> null\n"
                "dlopen @A@ 0x2 -> h3\n"
                "dlopen @A@ 0x1002 -> h3\n"
                "dlclose h3 -> 0\n",
       .flags = kIsolated},

      // Without its seed the namespace is made by the copy, as it always
      // could be, and works, but with a heap and thread keys of its own: the
      // line says so once the target lives there.
      {.name = "SeedNotOpenedIsolatesWithoutItAndSaysSo",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:1"},
       .steps = {"open:@A@", "ns", "objects"},
       .out = "open -> h1\n"
              "ns -> 1\n"
              "objects -> libc.so.6 @LD_SO@ libvek_talvo_loader.so.1 "
              "libvt_target_a.so\n",
       .err = "warning: isolated namespace keeps its own heap and thread keys: could not dlmopen "
              "seed: @DLERROR:@SEAM_FAULT@@\n",
       .trace = "dladdr -> 1\n"
                "dlmopen new @SEED@ 0x1002 -> null\n"
                "dlmopen new @LIBC@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> 0\n"
                "dlmopen lmid @LOADER@ 0x1001 -> h2\n"
                "dlinfo h2 1 -> 0\n"
                "dlsym h2 vek_talvo_namespace_init -> found\n"
                "@UNSEEDED_SHARING:h2@"
                "dlmopen lmid @A@ 0x1002 -> h3\n"
                "dlopen @LOADER@ 0x1006 -> h4\n"
                "dlmopen lmid @A@ 0x1002 -> h3\n"
                "dlclose h3 -> 0\n",
       .flags = kIsolated | kSharing},

      {.name = "SeedMissingBesideTheLoaderIsolatesWithoutItAndSaysSo",
       .env = {kOn},
       .steps = {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1",
                 "host-open:@TMP@/libvek_talvo_loader.so.1", "open:@A@", "ns"},
       .out = "copy -> ok\n"
              "host-open -> ok\n"
              "open -> h1\n"
              "ns -> 1\n",
       .err = "warning: isolated namespace keeps its own heap and thread keys: could not dlmopen "
              "seed: @DLERROR:@TMP@/vek_talvo/seed.so@\n",
       .flags = kIsolated | kHosted | kSharing},

      // The program's C library that cannot be opened by its path is left
      // to the copy's search, as before there was that step, and its build
      // is then learnt from the copy's.
      {.name = "ProgramsCLibraryNotOpenedByItsPathIsLeftToTheSearch",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:2"},
       .steps = {"open:@A@", "ns", "objects"},
       .out = "open -> h1\n"
              "ns -> 1\n"
              "objects -> seed.so libvek_talvo_loader.so.1 libc.so.6 @LD_SO@ "
              "libvt_target_a.so\n",
       .trace = "dladdr -> 1\n"
                "dlmopen new @SEED@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> 0\n"
                "dlsym h1 vek_talvo_seed_table -> found\n"
                "dlsym h1 vt_seed_each_object -> found\n"
                "@SEED_FILLING@"
                "dlmopen lmid @LIBC@ 0x1002 -> null\n"
                "dlmopen lmid @LOADER@ 0x1001 -> h2\n"
                "dlinfo h2 1 -> 0\n"
                "dlsym h2 dlopen -> found\n"
                "dlsym h2 dlmopen -> found\n"
                "dlsym h2 vek_talvo_namespace_init -> found\n"
                "dlsym h2 __errno_location -> found\n"
                "@NAMESPACE_SHARING:h2@"
                "dlmopen lmid @A@ 0x1002 -> h3\n"
                "dlopen @LOADER@ 0x1006 -> h4\n"
                "dlmopen lmid @A@ 0x1002 -> h3\n"
                "dlclose h3 -> 0\n",
       .flags = kIsolated},

      // A seed of another release is left unused in its namespace; the copy
      // makes another.
      {.name = "SeedOfAnotherReleaseIsNotUsedAndTheLineSaysSo",
       .env = {kOn},
       .steps = {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1", "mkdir:@TMP@/vek_talvo",
                 "copy:@FIX@/libvt_foreign_seed.so:@TMP@/vek_talvo/seed.so",
                 "host-open:@TMP@/libvek_talvo_loader.so.1", "open:@A@", "ns"},
       .out = "copy -> ok\n"
              "mkdir -> 0\n"
              "copy -> ok\n"
              "host-open -> ok\n"
              "open -> h1\n"
              "ns -> 2\n",
       .err = "warning: isolated namespace keeps its own heap and thread keys: could not dlmopen "
              "seed: @TMP@/vek_talvo/seed.so: its table is not this loader's\n",
       .flags = kIsolated | kHosted | kSharing},

      // A failure that leaves no namespace in use says nothing of the seed.
      {.name = "SeedAndCopyNotOpenedFallBackWithTheCopysLinesAlone",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:1,dlmopen:3"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "could not dlmopen self: @DLERROR:@SEAM_FAULT@@\n" + std::string(kWarning),
       .flags = kIsolated | kSeam | kSharing},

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
                 "mkdir:real/vek_talvo", "copy:@SEED@:real/vek_talvo/seed.so",
                 "copy:@FIX@/libvt_planted.so:planted/libvek_talvo_loader.so.1", "chdir:real",
                 "host-open:./libvek_talvo_loader.so.1", "chdir:../planted", "open:@A@", "ns"},
       .out = "mkdir -> 0\n"
              "mkdir -> 0\n"
              "copy -> ok\n"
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
                "dlmopen new @TMP@/real/./vek_talvo/seed.so 0x1002 -> h2\n"
                "dlinfo h2 1 -> 0\n"
                "dlsym h2 vek_talvo_seed_table -> found\n"
                "dlsym h2 vt_seed_each_object -> found\n"
                "@SEED_FILLING@"
                "dlmopen lmid @LIBC@ 0x1002 -> h3\n"
                "dlmopen lmid @TMP@/real/./libvek_talvo_loader.so.1 0x1001 -> h4\n"
                "dlinfo h4 1 -> 0\n"
                "dlsym h4 dlopen -> found\n"
                "dlsym h4 dlmopen -> found\n"
                "dlsym h4 vek_talvo_namespace_init -> found\n"
                "@NAMESPACE_SHARING:h4@"
                "dlmopen lmid @A@ 0x1002 -> h5\n"
                "dlopen ./libvek_talvo_loader.so.1 0x1006 -> h1\n"
                "dlmopen lmid @A@ 0x1002 -> h5\n"
                "dlclose h5 -> 0\n",
       .flags = kIsolated | kHosted | kSharing},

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
       .env = {kOn, "VT_SEAM_FAIL=dlinfo:2"},
       .steps = {"open:@A@"},
       .err = "dlinfo query for LMID failed: @DLINFO_ERROR@\n",
       .trace = "dladdr -> 1\n"
                "dlmopen new @SEED@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> 0\n"
                "dlsym h1 vek_talvo_seed_table -> found\n"
                "dlsym h1 vt_seed_each_object -> found\n"
                "@SEED_FILLING@"
                "dlmopen lmid @LIBC@ 0x1002 -> h2\n"
                "dlmopen lmid @LOADER@ 0x1001 -> h3\n"
                "dlinfo h3 1 -> -1\n",
       .status = "signal 6",
       .flags = kIsolated},

      {.name = "HookNotFoundFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dlsym:vek_talvo_namespace_init"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "error: could not dlsym vek_talvo_namespace_init\n" + std::string(kWarning),
       .trace = "dladdr -> 1\n"
                "dlmopen new @SEED@ 0x1002 -> h1\n"
                "dlinfo h1 1 -> 0\n"
                "dlsym h1 vek_talvo_seed_table -> found\n"
                "dlsym h1 vt_seed_each_object -> found\n"
                "@SEED_FILLING@"
                "dlmopen lmid @LIBC@ 0x1002 -> h2\n"
                "dlmopen lmid @LOADER@ 0x1001 -> h3\n"
                "dlinfo h3 1 -> 0\n"
                "dlsym h3 dlopen -> found\n"
                "dlsym h3 dlmopen -> found\n"
                "dlsym h3 vek_talvo_namespace_init -> null\n"
                "dlopen @A@ 0x2 -> h4\n"
                "dlopen @A@ 0x1002 -> h4\n"
                "dlclose h4 -> 0\n",
       .flags = kIsolated},

      {.name = "TargetNotOpenedInTheNamespaceFallsBack",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:4"},
       .steps = {"open:@A@", "ns"},
       .out = kBaseServed,
       .err = "could not dlmopen talvo: @DLERROR:@SEAM_FAULT@@\n" + std::string(kWarning),
       .trace = isolatedThen("dlmopen lmid @A@ 0x1002 -> null\n"
                             "dlopen @A@ 0x2 -> h4\n"
                             "dlopen @A@ 0x1002 -> h4\n"
                             "dlclose h4 -> 0\n"),
       .flags = kIsolated},

      {.name = "FailedReopenInTheNamespacePrintsTheLoaderReason",
       .env = {kOn, "VT_SEAM_FAIL=dlmopen:5"},
       .steps = {"open:@A@", "open:@A@", "ns"},
       .out = "open -> null EXDEV\n"
              "open -> h1\n"
              "ns -> 1\n",
       .err = "could not delay-load vek_talvo: @DLERROR:@SEAM_FAULT@@\n",
       .trace = isolatedThen("dlmopen lmid @A@ 0x1002 -> h4\n"
                             "dlopen @LOADER@ 0x1006 -> h5\n"
                             "dlmopen lmid @A@ 0x1002 -> null\n"
                             "dlmopen lmid @A@ 0x1002 -> h4\n"
                             "dlclose h4 -> 0\n"),
       .flags = kIsolated},

      {.name = "SwitchClearedAfterTheFirstCallChangesNothing",
       .env = {kOn},
       .steps = {"open:@A@", "unsetenv:VEK_TALVO_NAMESPACE", "open:@A@", "ns"},
       .out = "open -> h1\n"
              "unsetenv -> ok\n"
              "open -> h1\n"
              "ns -> 1\n",
       .flags = kIsolated},

      // A C library the loader cannot read keeps its own thread state and
      // environment, and the line says so; the caches are still filled on
      // the threads the library starts and on those that call the entry.
      {.name = "UnreadableNamespaceCLibraryKeepsItsOwnThreadStateAndSaysSo",
       .program = VT_SHARING_PATH,
       .env = {kOn, "LD_PRELOAD=@FIX@/libvt_unreadable_libc.so"},
       .steps = {"open:@FIX@/libvt_sharer.so", "callback", "format-entering", "errno"},
       .out = "open -> ok\n"
              "callback -> 0: 1.50 0.125 | 0.25 3.14 42 / 2 digits VEK1TALVO2\n"
              "format-entering -> 4x 0.25 3.14 42 / 2 digits VEK1TALVO2\n"
              "errno -> set 0, open -1 0, h_errno 0\n",
       .err = "warning: isolated namespace keeps its own errno and ctype state: its C library's "
              "relocations were not found\n"
              "warning: isolated namespace keeps its own environment: its C library's relocations "
              "were not found\n",
       .flags = kIsolated | kSharing},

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

// Empty on purpose: it ties the Case parameter to a suite name. Each suite here has a class of its
// own, which is what lets them all be instantiated under the same prefix, Namespace.
class Isolation : public testing::TestWithParam<Case> {};

// Passes the row on unchanged, unlike the sharing suite below, which adds kSharing for all its
// rows. A row of this suite that needs that flag has to set it in its own .flags.
TEST_P(Isolation, Behaves) { check(GetParam()); }

// GoogleTest evaluates cases() when it registers the tests, after main has started, so the table
// may use namespace-scope constants that other source files initialize. The names that CaseName
// gives must be unique within the suite, or registration fails.
INSTANTIATE_TEST_SUITE_P(Namespace, Isolation, testing::ValuesIn(cases()), CaseName{});

// A program and a library that lean on one C library: in isolation the
// namespace shares the program's heap, thread keys and destructors, fork
// handlers, id changes, thread-local state, environment and stream locks,
// so each of these behaves as in the base namespace.
const char kSharer[] = "open:@FIX@/libvt_sharer.so";
// The expected line of a successful open step, put in front of what the later steps print. It is a
// char array, so the other operand of each + has to be a std::string: two arrays or literals can't
// be added, which is why the rows below wrap one side.
const char kOpened[] = "open -> ok\n";

struct Sharing {
  const char *name;
  std::vector<std::string> steps;
  std::string out;
  std::string status = "exit 0";
  unsigned flags = 0;
};

std::vector<Case> sharingCases() {
  const std::string formatted = "0.25 3.14 42 / 2 digits VEK1TALVO2";
  const std::vector<Sharing> scenarios = {
      // Four threads that exist before the load, the main thread and four
      // started after it.
      {"ThreadsBeforeAndAfterTheLoadFormatAndClassify",
       {"early-threads:4", kSharer, "format"},
       "early-threads -> 4\n" + std::string(kOpened) + "format -> 9x " + formatted + "\n"},
      {"LibraryThreadCallsBackIntoAProgramThatFormats",
       {kSharer, "callback"},
       kOpened + std::string("callback -> 0: 1.50 0.125 | ") + formatted + "\n"},
      // The set-up is no cancellation point: a thread whose cancellation is
      // pending makes the whole first call, and is cancelled at its next
      // cancellation point.
      {"PendingCancellationActsAfterTheFirstCall",
       {"cancelled-open:@FIX@/libvt_sharer.so", "format"},
       "cancelled-open -> ok, cancelled afterwards\nformat -> 5x " + formatted + "\n"},
      // The library's threads, started by the program's C library, end
      // through the library's own.
      {"LibraryThreadsEndByExitAndByCancellation",
       {kSharer, "thread-ends"},
       kOpened + std::string("thread-ends -> exit value 42, cancelled, cleanup ran\n")},
      {"FreshLibraryKeyReadsNullAndBothKindsOfDestructorRun",
       {"program-key", kSharer, "keys"},
       "program-key -> 0 0\n" + std::string(kOpened) +
           "keys -> fresh key reads NULL, program's key holds program's, destructors at a "
           "thread's exit: key 1, thread-exit 1\n"},
      {"MemoryOfEverySizeCrossesBothWays",
       {kSharer, "memory"},
       kOpened + std::string("memory -> 4 of 4 copies intact, every block freed across\n")},
      {"XmlMemoryCrossesBothWays",
       {"open:libxml2.so.2", "xml-memory"},
       kOpened + std::string("xml-memory -> copy intact, freed across both ways\n"),
       "exit 0", kRealLibrary},
      {"CurlMemoryCrossesBothWays",
       {"open:libcurl.so.4", "curl-memory"},
       kOpened + std::string("curl-memory -> escaped to 6144 bytes, freed across both ways\n"),
       "exit 0", kRealLibrary},
      {"XmlFormatsANumberOnThreadsStartedAfterTheLoad",
       {"open:libxml2.so.2", "xml-number"},
       kOpened + std::string("xml-number -> 5x 0.25\n"),
       "exit 0", kRealLibrary},
      {"CurlFormatsOnThreadsStartedAfterTheLoad",
       {"open:libcurl.so.4", "curl-format"},
       kOpened + std::string("curl-format -> 5x 3.14 42\n"),
       "exit 0", kRealLibrary},
      {"ForkWhileALibraryThreadAllocates",
       {kSharer, "fork:30"},
       kOpened + std::string("fork -> 30 of 30 children done\n")},
      {"ForkWhileALibraryThreadOpensAndClosesStreams",
       {kSharer, "fork-streams:30"},
       kOpened + std::string("fork-streams -> 30 of 30 children done\n")},
      // The process ends as if the program had called exit: its handlers
      // run and its buffered output is written.
      {"LibraryExitRunsTheProgramsHandlersAndFlushesItsOutput",
       {kSharer, "exit:3"},
       kOpened + std::string("exit -> a line left in the buffer\n"
                             "exit -> the program's exit handler ran\n"),
       "exit 3"},
      {"LibraryForkHandlerRunsInTheChild",
       {kSharer, "atfork"},
       kOpened + std::string("atfork -> 0, the child ran the library's handler 1 time(s)\n")},
      {"SetenvAfterTheLoadIsSeenAcrossBothWays",
       {kSharer, "environment"},
       kOpened + std::string("environment -> the library sees late and 199, the program sees "
                             "library's\n")},
      {"ErrnoSetByTheLibraryAndByItsCLibraryIsTheProgramsErrno",
       {kSharer, "errno"},
       kOpened + std::string("errno -> set ERANGE, open -1 ENOENT, h_errno HOST_NOT_FOUND\n")},
      {"TwoThreadsWritingToTheLibrarysStreamLoseNoByte",
       {kSharer, "streams:@TMP@/stream"},
       kOpened + std::string("streams -> 0, 1000000 bytes\n")},
      {"SetuidInTheLibraryWhileProgramThreadsRun",
       {kSharer, "setuid"},
       kOpened + std::string("setuid -> 0, 4 threads carried on\n"), "exit 0", kSetxid},
  };
  // Python's hashlib, with libcrypto behind a shim: the interpreter's own
  // thread keys and libcrypto's per-thread state side by side, from four
  // threads and the main one.
  const char kHashes[] =
      "import hashlib, hmac, threading\n"
      "def work(out, i):\n"
      "    h = hashlib.sha256()\n"
      "    for k in range(200):\n"
      "        h.update(b'vek talvo %d' % k)\n"
      "    out[i] = (h.hexdigest()[:16],\n"
      "              hashlib.pbkdf2_hmac('sha256', b'pw', b'salt', 1000).hex()[:16],\n"
      "              hmac.new(b'key', b'msg', 'sha512').hexdigest()[:16],\n"
      "              hashlib.new('sha3_256', b'x').hexdigest()[:16])\n"
      "out = {}\n"
      "threads = [threading.Thread(target=work, args=(out, i)) for i in range(4)]\n"
      "[t.start() for t in threads]\n"
      "[t.join() for t in threads]\n"
      "work(out, 'main')\n"
      "print(len(set(out.values())), *out['main'])\n";
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    // The shim is built by the stub generator, when this build has one.
    if (!std::string(VT_GENERATOR_PATH).empty()) {
      all.push_back({.name = mode.label + std::string("PythonHashlibThroughALibcryptoShim"),
                     .program = "python3",
                     .env = {mode.env, "LD_LIBRARY_PATH=@TMP@/shim:@LOADER_DIR@"},
                     .setup = {"@GENERATOR@ --shim shim $(cc -print-file-name=libcrypto.so.3)"},
                     .steps = {"-c", kHashes},
                     .out = "1 7b5155d24bbc8ab1 0a38253555ce37f5 1e4b55b925ccc28e 741efa311f976869\n",
                     .flags = mode.flags | kShim | kSystem});
    }
    for (const Sharing &scenario : scenarios) {
      all.push_back({.name = mode.label + std::string(scenario.name),
                     .program = VT_SHARING_PATH,
                     .env = {mode.env},
                     .steps = scenario.steps,
                     .out = scenario.out,
                     .status = scenario.status,
                     .flags = mode.flags | scenario.flags});
    }
  }
  return all;
}

// Separate from Isolation because its rows run in each mode and all need the same flag, whereas
// the rows above fix their environment one by one.
class SharedWithTheProgram : public testing::TestWithParam<Case> {};

TEST_P(SharedWithTheProgram, Behaves) {
  // GetParam() returns a reference to a const Case that GoogleTest owns, so the flag is set on a
  // copy.
  Case c = GetParam();
  // Added to the mode's flags and not assigned, so that kShim and kSystem of the Python row
  // survive. Doing it here covers scenarios added later without a word in their rows.
  c.flags |= kSharing;
  check(c);
}

INSTANTIATE_TEST_SUITE_P(Namespace, SharedWithTheProgram, testing::ValuesIn(sharingCases()),
                         CaseName{});

// Each of the program's functions in the seed's table is the one the program
// itself gets by name: with nothing in front of the C library, and with an
// object preloaded that defines some of them (one only at a version that is
// not its default).
class SeedTable : public testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(SeedTable, HoldsWhatTheProgramBinds) {
  if (std::string(GetParam().second).rfind("LD_AUDIT=", 0) == 0 &&
      std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
    // LD_AUDIT=the auditor valgrind /bin/echo hi says so too, without the loader.
    GTEST_SKIP() << "an auditor under valgrind frees what valgrind's heap did not give it";
  }
  check({.name = GetParam().first,
         .program = VT_SHARING_PATH,
         .env = {kOn, GetParam().second},
         .steps = {"unsetenv:LD_AUDIT", kSharer, "seed-table"},
         .out = "unsetenv -> ok\n" + std::string(kOpened) + "seed-table -> 121 slots as the program binds them\n",
         .flags = kIsolated | kSharing});
}

INSTANTIATE_TEST_SUITE_P(
    Namespace, SeedTable,
    testing::Values(std::pair<const char *, const char *>{"NothingInFront", "VT_NOTHING="},
                    std::pair<const char *, const char *>{
                        "InterposerInFront", "LD_PRELOAD=@FIX@/libvt_seed_interposer.so"},
                    // An auditor that changes a look-up, whose LD_AUDIT the
                    // program unsets before the namespace is made.
                    std::pair<const char *, const char *>{"AuditorUnnamedByThen",
                                                          "LD_AUDIT=@FIX@/libvt_auditor.so"}),
    [](const testing::TestParamInfo<std::pair<const char *, const char *>> &info) {
      return std::string(info.param.first);
    });

// The library's heap is the program's, so a memory checker that wraps the
// program sees what the library loses, in isolation as in the base
// namespace.
class LeakSeen : public testing::TestWithParam<Mode> {};

// Takes the mode itself as its parameter, since there is one scenario and only the namespace
// varies. It calls run and compares the parts by hand because success here is a failing status and
// a report from the tool, neither of which is output of the program.
TEST_P(LeakSeen, ByTheWrappingMemoryChecker) {
  // The lost block changes nothing in what the program prints, so without the checker's report
  // there would be nothing to assert. GTEST_SKIP also returns from the body, which keeps the run
  // below from starting.
  if (std::getenv("VT_SCENARIO_WRAPPER") == nullptr) {
    GTEST_SKIP() << "needs the memory checker around the program (the memcheck preset)";
  }
  // The expected output says only that the leak step was reached and completed. The status is left
  // out because the one asserted below comes from the checker.
  const Case c{.name = "LeakSeen",
               .program = VT_SHARING_PATH,
               .env = {GetParam().env},
               .steps = {kSharer, "leak"},
               .out = kOpened + std::string("leak -> left\n"),
               .flags = GetParam().flags};
  // Asked before anything is started, as this test does not go through check. An empty reason
  // means that the case can run in this build.
  const std::string reason = skipReason(c);
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  // Passed to run beside the case, and read only after that call: the output is compared with
  // expected.out, not with c.out.
  Case expected;
  const Outcome got = run(c, expected);
  EXPECT_EQ(got.out, expected.out);
  // The scenario itself would end with 0, so 99 shows that the checker found an error and replaced
  // the status. The report is attached to the message because the status alone does not say what
  // was or was not found.
  EXPECT_EQ(got.status, "exit 99") << got.tool;
  // The wildcards leave room for the rest of the report, but the order is fixed: the loss record
  // has to come first and vt_leak after it. Size and block count are matched as the tool prints
  // them, with the comma in 4,096, so a change in how much the fixture leaks has to be repeated
  // here.
  EXPECT_TRUE(textMatches("@**@4,096 bytes in 1 blocks are definitely lost@**@vt_leak@**@", got.tool))
      << got.tool;
}

// CaseName can't serve here, since the parameter is a Mode and not a Case, so a lambda supplies
// the name.
INSTANTIATE_TEST_SUITE_P(Namespace, LeakSeen, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode> &info) {
                           // The label is the whole test name here and not a prefix, so each
                           // mode's label has to be unique, not empty, and made of letters, digits
                           // and underscores.
                           return std::string(info.param.label);
                         });

} // namespace
} // namespace vt_test
