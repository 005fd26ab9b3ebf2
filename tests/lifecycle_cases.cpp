// What a target leaves in the streams, calls after the load record has
// ended, and threads cancelled while the loader writes. Both modes.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kTalker[] = "@FIX@/libvt_talker.so";
const char kTalked[] = "talker constructed\n"
                       "open -> h1\n"
                       "talker says hello\n"
                       "sym vt_talk -> 7\n"
                       "sym vt_leave_open -> 0\n";
const char kLeftOpen[] = "@TMP@/left-open.txt";

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;

    // Standard output is a pipe, so every stream is fully buffered: the
    // target's lines arrive in order with the program's, its destructor's
    // line too, and the file it never closed holds what it wrote, the
    // destructor's last words included.
    all.push_back({.name = m + "TargetOutputArrivesInOrderAndItsOpenFileIsFlushedAtExit",
                   .env = {mode.env},
                   .steps = {std::string("open:") + kTalker, "sym:vt_talk", "sym:vt_leave_open"},
                   .out = kTalked + std::string("talker says goodbye\n"),
                   .flags = mode.flags | kPiped,
                   .files = {{kLeftOpen, "written while running\nwritten by the destructor\n"}}});

    // Unloading the loader takes nothing from the target's file: the
    // target opened it through the program's C library, in isolation too,
    // so the program's exit writes what the target's destructor wrote to it
    // after the unload.
    all.push_back({.name = m + "UnloadingTheLoaderFlushesTheTargetsOpenFile",
                   .env = {mode.env},
                   .steps = {"host-open:@LOADER@", std::string("open:") + kTalker, "sym:vt_talk",
                             "sym:vt_leave_open", "host-close"},
                   .out = "host-open -> ok\n" + std::string(kTalked) +
                          "host-close -> 0\n"
                          "talker says goodbye\n",
                   .flags = mode.flags | kPiped | kHosted | kSharing,
                   .files = {{kLeftOpen, "written while running\n"
                                         "written by the destructor\n"}}});

    // The target lives on after the loader is unloaded, as the handles
    // callers hold do, and its own opens work as before: in isolation they
    // go by way of the loader's code.
    all.push_back({.name = m + "TargetOpensALibraryAfterTheLoaderIsUnloaded",
                   .env = {mode.env},
                   .steps = {"host-open:@LOADER@", std::string("open:") + kTalker, "host-close",
                             "sym:vt_open_own"},
                   .out = "host-open -> ok\n"
                          "talker constructed\n"
                          "open -> h1\n"
                          "host-close -> 0\n"
                          "sym vt_open_own -> 1\n"
                          "talker says goodbye\n",
                   .flags = mode.flags | kHosted});

    // The target sees the locale that the program chose before the first
    // call, in isolation too.
    all.push_back({.name = m + "TargetSeesTheProgramsLocale",
                   .env = {mode.env},
                   .steps = {"setlocale:C.UTF-8", std::string("open:") + kTalker, "text:vt_locale"},
                   .out = "setlocale -> C.UTF-8\n"
                          "talker constructed\n"
                          "open -> h1\n"
                          "text vt_locale -> C.UTF-8\n"
                          "talker says goodbye\n",
                   .flags = mode.flags});

    // An exit handler registered before the first call runs after the
    // record's end, and so does a thread that calls then.
    all.push_back({.name = m + "CallsAfterTheRecordHasEndedFindNoTarget",
                   .env = {mode.env},
                   .steps = {"after-end:@A@", "open:@A@", "sym:vt_fixture_id"},
                   .out = "after-end -> ok\n"
                          "open -> h1\n"
                          "sym vt_fixture_id -> 1\n"
                          "after end: open -> null ENOENT\n"
                          "after end, another thread: open -> null ENOENT\n",
                   .flags = mode.flags});

    all.push_back({.name = m + "CallsAfterAnEndWithoutATargetFindNoTarget",
                   .env = {mode.env},
                   .steps = {"after-end:@TMP@/missing.so", "open:@TMP@/missing.so"},
                   .out = "after-end -> ok\n"
                          "open -> null ENOENT\n"
                          "after end: open -> null ENOENT\n"
                          "after end, another thread: open -> null ENOENT\n",
                   .err = isolated(mode) ? "could not dlmopen talvo: @DLERROR:@TMP@/missing.so@\n" +
                                               std::string(kWarning)
                                         : "",
                   .flags = mode.flags});
  }

  // A thread cancelled while the loader's line waits on a full pipe finishes
  // the call, and the cancellation acts at its next cancellation point. The
  // base namespace's line is the failed reopen, the isolated one the set-up's.
  all.push_back({.name = "BaseCancelledWhileTheReopenFailureIsWrittenFinishesTheCall",
                 .env = {"VT_SEAM_FAIL=dlopen:2"},
                 .steps = {"cancel-write:@A@"},
                 .out = "cancel-write -> null EXDEV, cancelled afterwards\n"
                        "cancel-write line -> could not delay-load vek_talvo: "
                        "@DLERROR:@SEAM_FAULT@@\n",
                 .flags = kSeam});
  all.push_back({.name = "IsolatedCancelledWhileTheSetupFailureIsWrittenFinishesTheCall",
                 .env = {"VEK_TALVO_NAMESPACE=1"},
                 .steps = {"cancel-write:@TMP@/missing.so"},
                 .out = "cancel-write -> null ENOENT, cancelled afterwards\n"
                        "cancel-write line -> could not dlmopen talvo: "
                        "@DLERROR:@TMP@/missing.so@\n",
                 .flags = kIsolated});
  return all;
}

class Lifecycle : public testing::TestWithParam<Case> {};

TEST_P(Lifecycle, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(End, Lifecycle, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
