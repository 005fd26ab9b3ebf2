// The entry and its load record in the base namespace: one scenario per
// case, each in a fresh process.
#include "harness.h"

#include <gtest/gtest.h>

namespace vt_test {
namespace {

// The set-up's open, then one reopen for each successful call, and the
// set-up's reference closed once at the end.
std::string baseTrace(const std::string &path, int calls) {
  // With path @A@ and calls 3 this gives "dlopen @A@ 0x2 -> h1", "3 x dlopen @A@ 0x1002 -> h1" and
  // "dlclose h1 -> 0"; a single reopen carries no "1 x " in front. Count only the calls that get a
  // handle: refused paths, null paths and a path that could not be copied add no line, so the case
  // with eight steps and two successful opens passes 2. Traces with a failed open are written out
  // in full instead, since this one assumes that the set-up and every reopen succeed.
  return "dlopen " + path + " 0x2 -> h1\n" +
         (calls > 1 ? std::to_string(calls) + " x " : std::string()) + "dlopen " + path +
         " 0x1002 -> h1\n"
         "dlclose h1 -> 0\n";
}

// The first path that reaches the set-up settles the process. Later paths must match it as whole
// strings, so a longer or shorter spelling gets EINVAL without another dlopen. A set-up that
// failed is settled too: ENOENT follows for every path, null included, and the trace keeps its
// single dlopen. A null path or a failed copy of the path before the set-up settles nothing, so
// the next open still performs it. VT_SEAM_FAIL=dlopen:2 passes over the set-up's open and hits
// the first reopen, which is why only the first call fails.
const Case kCases[] = {
    {.name = "FirstCallOpensTargetTwiceAndClosesItsOwnReferenceAtExit",
     .steps = {"open:@A@", "sym:vt_fixture_id"},
     .out = "open -> h1\n"
            "sym vt_fixture_id -> 1\n",
     .trace = baseTrace("@A@", 1)},

    {.name = "EqualPathsFromOtherBuffersShareOneObjectAndOneSetup",
     .steps = {"open:@A@", "open:@A@", "open:@A@", "sym:vt_fixture_count", "sym:vt_fixture_count"},
     .out = "open -> h1\n"
            "open -> h1\n"
            "open -> h1\n"
            "sym vt_fixture_count -> 1\n"
            "sym vt_fixture_count -> 2\n",
     .trace = baseTrace("@A@", 3)},

    {.name = "OtherPathsAreRefusedAndOpenNothing",
     .steps = {"open:@A@", "open:@B@", "open:@A@x", "open:@FIX@/libvt_target_a.s",
               "open:@FIX@/libvt_target_a.sx", "open:", "open:@A@", "sym:vt_fixture_id"},
     .out = "open -> h1\n"
            "open -> null EINVAL\n"
            "open -> null EINVAL\n"
            "open -> null EINVAL\n"
            "open -> null EINVAL\n"
            "open -> null EINVAL\n"
            "open -> h1\n"
            "sym vt_fixture_id -> 1\n",
     .trace = baseTrace("@A@", 2)},

    {.name = "EmptyPathFirstIsServedLikeAnyOther",
     .steps = {"open:", "open:", "open:@A@"},
     .out = "open -> h1\n"
            "open -> h1\n"
            "open -> null EINVAL\n",
     .trace = baseTrace("", 2)},

    {.name = "MissingTargetIsFinalEvenAfterTheFileAppears",
     .steps = {"open:@TMP@/libvt_late.so", "open:@TMP@/libvt_late.so",
               "copy:@A@:@TMP@/libvt_late.so", "open:@TMP@/libvt_late.so", "open:@B@"},
     .out = "open -> null ENOENT\n"
            "open -> null ENOENT\n"
            "copy -> ok\n"
            "open -> null ENOENT\n"
            "open -> null ENOENT\n",
     .trace = "dlopen @TMP@/libvt_late.so 0x2 -> null\n"},

    {.name = "SwitchSetAfterTheFirstCallChangesNothing",
     .steps = {"open:@A@", "setenv:VEK_TALVO_NAMESPACE=1", "open:@A@", "ns"},
     .out = "open -> h1\n"
            "setenv -> ok\n"
            "open -> h1\n"
            "ns -> 0\n",
     .trace = baseTrace("@A@", 2)},

    {.name = "BareFileNameIsFoundBesideTheLoader",
     .steps = {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1", "copy:@A@:@TMP@/libvt_target_a.so",
               "host-open:@TMP@/libvek_talvo_loader.so.1", "open:libvt_target_a.so",
               "open:libvt_target_a.so", "sym:vt_fixture_id"},
     .out = "copy -> ok\n"
            "copy -> ok\n"
            "host-open -> ok\n"
            "open -> h1\n"
            "open -> h1\n"
            "sym vt_fixture_id -> 1\n",
     .flags = kHosted | kOrigin},

    {.name = "NullPathBeforeSetupLeavesItUndone",
     .steps = {"null", "null", "open:@A@", "sym:vt_fixture_id"},
     .out = "null -> null EINVAL\n"
            "null -> null EINVAL\n"
            "open -> h1\n"
            "sym vt_fixture_id -> 1\n",
     .trace = baseTrace("@A@", 1)},

    {.name = "NullPathAfterSetupWithTargetIsInvalid",
     .steps = {"open:@A@", "null"},
     .out = "open -> h1\n"
            "null -> null EINVAL\n"},

    {.name = "NullPathAfterSetupWithoutTargetFindsNoTarget",
     .steps = {"open:@TMP@/missing.so", "null"},
     .out = "open -> null ENOENT\n"
            "null -> null ENOENT\n"},

    {.name = "PathCopyOutOfMemoryIsReportedAndRetried",
     .steps = {"huge:256", "open:@A@", "sym:vt_fixture_id"},
     .out = "huge -> null ENOMEM\n"
            "open -> h1\n"
            "sym vt_fixture_id -> 1\n",
     .trace = baseTrace("@A@", 1),
     .flags = kNative},

    {.name = "FailedPerCallOpenPrintsTheLoaderReasonAndKeepsErrno",
     .env = {"VT_SEAM_FAIL=dlopen:2"},
     .steps = {"open:@A@", "open:@A@"},
     .out = "open -> null EXDEV\n"
            "open -> h1\n",
     .err = "could not delay-load vek_talvo: @DLERROR:@SEAM_FAULT@@\n",
     .trace = "dlopen @A@ 0x2 -> h1\n"
              "dlopen @A@ 0x1002 -> null\n"
              "dlopen @A@ 0x1002 -> h1\n"
              "dlclose h1 -> 0\n",
     .flags = kSeam},

    {.name = "FailedPerCallOpenKeepsErrnoWhenStandardErrorIsClosed",
     .env = {"VT_SEAM_FAIL=dlopen:2"},
     .steps = {"close-stderr", "open:@A@"},
     .out = "close-stderr -> ok\n"
            "open -> null EXDEV\n",
     .flags = kSeam},

    {.name = "UnloadingTheLoaderClosesItsReferenceOnceAndLeavesCallersHandles",
     .steps = {"host-open:@LOADER@", "open:@A@", "host-close", "sym:vt_fixture_id", "close"},
     .out = "host-open -> ok\n"
            "open -> h1\n"
            "host-close -> 0\n"
            "sym vt_fixture_id -> 1\n"
            "close -> 0\n",
     .trace = baseTrace("@A@", 1),
     .flags = kHosted},
};

// The fixture holds no state; it exists to give the suite its name. The unnamed namespace does not
// keep that name apart for gtest, which registers suites by name, so no other suite linked into
// the same binary may be called Loader.
class Loader : public testing::TestWithParam<Case> {};

// One body serves the whole table: what a case runs and expects lies in its Case, so a new
// scenario is a new entry in kCases and no new test.
TEST_P(Loader, Behaves) { check(GetParam()); }

// ValuesIn copies the table. The tests are listed as Base/Loader.Behaves/ followed by what
// CaseName returns, which gtest requires to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Base, Loader, testing::ValuesIn(kCases), CaseName{});

} // namespace
} // namespace vt_test
