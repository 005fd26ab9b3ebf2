// The entry and its load record in the base namespace: one scenario per
// case, each in a fresh process.
#include "harness.h"

#include <gtest/gtest.h>

namespace vt_test {
namespace {

const Case kCases[] = {
    {"FirstCallOpensTargetTwiceAndClosesItsOwnReferenceAtExit",
     {},
     {"open:@A@", "sym:vt_fixture_id"},
     "open -> h1\n"
     "sym vt_fixture_id -> 1\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},

    {"EqualPathsFromOtherBuffersShareOneObjectAndOneSetup",
     {},
     {"open:@A@", "open:@A@", "open:@A@", "sym:vt_fixture_count", "sym:vt_fixture_count"},
     "open -> h1\n"
     "open -> h1\n"
     "open -> h1\n"
     "sym vt_fixture_count -> 1\n"
     "sym vt_fixture_count -> 2\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "3 x dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},

    {"OtherPathsAreRefusedAndOpenNothing",
     {},
     {"open:@A@", "open:@B@", "open:@A@x", "open:@FIX@/libvt_target_a.s",
      "open:@FIX@/libvt_target_a.sx", "open:", "open:@A@", "sym:vt_fixture_id"},
     "open -> h1\n"
     "open -> null EINVAL\n"
     "open -> null EINVAL\n"
     "open -> null EINVAL\n"
     "open -> null EINVAL\n"
     "open -> null EINVAL\n"
     "open -> h1\n"
     "sym vt_fixture_id -> 1\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "2 x dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},

    {"EmptyPathFirstIsServedLikeAnyOther",
     {},
     {"open:", "open:", "open:@A@"},
     "open -> h1\n"
     "open -> h1\n"
     "open -> null EINVAL\n",
     "",
     "dlopen  0x2 -> h1\n"
     "2 x dlopen  0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},

    {"MissingTargetIsFinalEvenAfterTheFileAppears",
     {},
     {"open:@TMP@/libvt_late.so", "open:@TMP@/libvt_late.so", "copy:@A@:@TMP@/libvt_late.so",
      "open:@TMP@/libvt_late.so", "open:@B@"},
     "open -> null ENOENT\n"
     "open -> null ENOENT\n"
     "copy -> ok\n"
     "open -> null ENOENT\n"
     "open -> null ENOENT\n",
     "",
     "dlopen @TMP@/libvt_late.so 0x2 -> null\n"},

    {"SwitchSetAfterTheFirstCallChangesNothing",
     {},
     {"open:@A@", "setenv:VEK_TALVO_NAMESPACE=1", "open:@A@", "ns"},
     "open -> h1\n"
     "setenv -> ok\n"
     "open -> h1\n"
     "ns -> 0\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "2 x dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},

    {"BareFileNameIsFoundBesideTheLoader",
     {},
     {"copy:@LOADER@:@TMP@/libvek_talvo_loader.so.1", "copy:@A@:@TMP@/libvt_target_a.so",
      "host-open:@TMP@/libvek_talvo_loader.so.1", "open:libvt_target_a.so",
      "open:libvt_target_a.so", "sym:vt_fixture_id"},
     "copy -> ok\n"
     "copy -> ok\n"
     "host-open -> ok\n"
     "open -> h1\n"
     "open -> h1\n"
     "sym vt_fixture_id -> 1\n",
     "",
     {},
     "exit 0",
     kHosted | kOrigin},

    {"NullPathBeforeSetupLeavesItUndone",
     {},
     {"null", "null", "open:@A@", "sym:vt_fixture_id"},
     "null -> null EINVAL\n"
     "null -> null EINVAL\n"
     "open -> h1\n"
     "sym vt_fixture_id -> 1\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},

    {"NullPathAfterSetupWithTargetIsInvalid",
     {},
     {"open:@A@", "null"},
     "open -> h1\n"
     "null -> null EINVAL\n",
     ""},

    {"NullPathAfterSetupWithoutTargetFindsNoTarget",
     {},
     {"open:@TMP@/missing.so", "null"},
     "open -> null ENOENT\n"
     "null -> null ENOENT\n",
     ""},

    {"PathCopyOutOfMemoryIsReportedAndRetried",
     {},
     {"huge:256", "open:@A@", "sym:vt_fixture_id"},
     "huge -> null ENOMEM\n"
     "open -> h1\n"
     "sym vt_fixture_id -> 1\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n",
     "exit 0",
     kNative},

    {"FailedPerCallOpenPrintsTheLoaderReasonAndKeepsErrno",
     {"VT_SEAM_FAIL=dlopen:2"},
     {"open:@A@", "open:@A@"},
     "open -> null EXDEV\n"
     "open -> h1\n",
     "could not delay-load vek_talvo: @SEAM_FAULT@: cannot open shared object file: No such file "
     "or directory\n",
     "dlopen @A@ 0x2 -> h1\n"
     "dlopen @A@ 0x1002 -> null\n"
     "dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n",
     "exit 0",
     kSeam},

    {"FailedPerCallOpenKeepsErrnoWhenStandardErrorIsClosed",
     {"VT_SEAM_FAIL=dlopen:2"},
     {"close-stderr", "open:@A@"},
     "close-stderr -> ok\n"
     "open -> null EXDEV\n",
     "",
     {},
     "exit 0",
     kSeam},

    {"UnloadingTheLoaderClosesItsReferenceOnceAndLeavesCallersHandles",
     {},
     {"host-open:@LOADER@", "open:@A@", "host-close", "sym:vt_fixture_id", "close"},
     "host-open -> ok\n"
     "open -> h1\n"
     "host-close -> 0\n"
     "sym vt_fixture_id -> 1\n"
     "close -> 0\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n",
     "exit 0",
     kHosted},

    {"ManyThreadsMakingTheFirstCallShareOneSetup",
     {},
     {"threads:32:@A@"},
     "threads 32 -> 32x h1, later calls differing 0\n",
     "",
     "dlopen @A@ 0x2 -> h1\n"
     "3232 x dlopen @A@ 0x1002 -> h1\n"
     "dlclose h1 -> 0\n"},
};

class Loader : public testing::TestWithParam<Case> {};

TEST_P(Loader, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Base, Loader, testing::ValuesIn(kCases), CaseName{});

} // namespace
} // namespace vt_test
