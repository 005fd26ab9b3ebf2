// A program whose C library is another build of glibc than the one a search
// finds: Debian's cross toolchain copy, run through its own dynamic loader
// and RUNPATH (on aarch64 under qemu as well). Isolated, the namespace must
// get that very C library, whose build alone the shared dynamic loader can
// start; each row leans on one of the mends that then hold. Where the
// namespace can only have another build, the set-up says so on one line and
// the process goes on. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// The build-id note's header (name size 4, descriptor size 20, type 3) as
// the C library's file holds it, in its byte order.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define VT_NOTE_HEADER "[0, 0, 0, 4, 0, 0, 0, 20, 0, 0, 0, 3]"
#define VT_NOTE_TYPE_AT "11"
#else
#define VT_NOTE_HEADER "[4, 0, 0, 0, 20, 0, 0, 0, 3, 0, 0, 0]"
#define VT_NOTE_TYPE_AT "8"
#endif

namespace vt_test {
namespace {

const char kOpened[] = "open -> ok\n";
const char kSharer[] = "open:@FIX@/libvt_sharer.so";

struct Row {
  const char *name;
  std::vector<std::string> steps;
  std::string out;
  std::string status = "exit 0";
  std::string err = {};
};

const char kReplacedOnDisk[] = "IsolatedCLibraryReplacedOnDiskFallsBack";

std::vector<Case> foreignCases() {
  const std::string formatted = "0.25 3.14 42 / 2 digits VEK1TALVO2";
  const std::vector<Row> rows = {
      {"ThreadsBeforeAndAfterTheLoadFormatAndClassify",
       {"early-threads:4", kSharer, "format"},
       "early-threads -> 4\n" + std::string(kOpened) + "format -> 9x " + formatted + "\n"},
      {"ErrnoSetByTheLibraryAndByItsCLibraryIsTheProgramsErrno",
       {kSharer, "errno"},
       kOpened + std::string("errno -> set ERANGE, open -1 ENOENT, h_errno HOST_NOT_FOUND\n")},
      {"MemoryOfEverySizeCrossesBothWays",
       {kSharer, "memory"},
       kOpened + std::string("memory -> 4 of 4 copies intact, every block freed across\n")},
      {"FreshLibraryKeyReadsNullAndBothKindsOfDestructorRun",
       {"program-key", kSharer, "keys"},
       "program-key -> 0 0\n" + std::string(kOpened) +
           "keys -> fresh key reads NULL, program's key holds program's, destructors at a "
           "thread's exit: key 1, thread-exit 1\n"},
      {"SetenvAfterTheLoadIsSeenAcrossBothWays",
       {kSharer, "environment"},
       kOpened + std::string("environment -> the library sees late and 199, the program sees "
                             "library's\n")},
      {"ForkWhileALibraryThreadOpensAndClosesStreams",
       {kSharer, "fork-streams:10"},
       kOpened + std::string("fork-streams -> 10 of 10 children done\n")},
      {"LibraryExitRunsTheProgramsHandlersAndFlushesItsOutput",
       {kSharer, "exit:3"},
       kOpened + std::string("exit -> a line left in the buffer\n"
                             "exit -> the program's exit handler ran\n"),
       "exit 3"},
  };
  // What the library's C library does on its own behalf: a thread it
  // starts, racing the program's heap, and the ends it reaches inside.
  const char kInner[] = "open:@FIX@/libvt_inner.so";
  const std::string ended = "a line left in the buffer\n"
                            "the library's exit handler ran\n"
                            "the program's exit handler ran\n";
  const std::vector<Row> innerRows = {
      {"ThreadByThrdCreateRacesTheProgramsHeapAndEndsWithItsDestructors",
       {kInner, "threads:thrd_create"},
       kOpened + std::string("threads thrd_create -> destructors run: key 1, thread_local 1\n")},
      {"LibraryErrxEndsTheProcessAsTheProgramsExit", {kInner, "end:errx:5"}, kOpened + ended,
       "exit 5", "vt_inner_paths_foreign: errx ends it\n"},
      {"LibraryOnExitHandlerRunsAtTheProgramsExitWithItsStatus",
       {kInner, "end:on_exit:7"},
       kOpened + std::string("a line left in the buffer\n"
                             "the library's on_exit handler ran with status 7\n"
                             "the library's exit handler ran\n"
                             "the program's exit handler ran\n"),
       "exit 7"},
  };
  // errno as the rest of the C library's family sets it: libm, which comes
  // in with the library, and a libresolv that the library opens itself.
  const char kThreadLocals[] = "open:@FIX@/libvt_thread_locals.so";
  const std::vector<Row> familyRows = {
      {"LibmSetsTheProgramsErrno",
       {kThreadLocals, "libm-errno"},
       kOpened + std::string("libm-errno -> log EDOM, exp ERANGE\n")},
      {"ResolverThatTheLibraryOpensSetsTheProgramsErrno",
       {kThreadLocals, "opened-errno"},
       kOpened + std::string("opened-errno -> -1 EMSGSIZE\n")},
  };
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    for (const Row &row : familyRows) {
      all.push_back({.name = mode.label + std::string(row.name),
                     .program = VT_FOREIGN_THREAD_STATE_PATH,
                     .env = {mode.env},
                     .steps = row.steps,
                     .out = row.out,
                     .flags = mode.flags});
    }
    for (const Row &row : rows) {
      all.push_back({.name = mode.label + std::string(row.name),
                     .program = VT_FOREIGN_SHARING_PATH,
                     .env = {mode.env},
                     .steps = row.steps,
                     .out = row.out,
                     .status = row.status,
                     .flags = mode.flags});
    }
    for (const Row &row : innerRows) {
      all.push_back({.name = mode.label + std::string(row.name),
                     .program = VT_FOREIGN_INNER_PATHS_PATH,
                     .env = {mode.env},
                     .steps = row.steps,
                     .out = row.out,
                     .err = row.err,
                     .status = row.status,
                     .flags = mode.flags});
    }
  }

  // The system's C library copied beside the program and started by the
  // system's dynamic loader, as a program with a C library of its own in
  // its RUNPATH has it.
  const std::string copyLibc = "mkdir lib && cp @LIBC_FILE@ lib/libc.so.6";
  const std::vector<std::string> throughOwnLibc = {"--library-path", "@TMP@/lib"};

  // A C library without a build-id cannot be told from another build: the
  // mends that need one build are left out, named on one line, and the
  // library still formats on its own threads and on those that enter it.
  Case unmarked{.name = "IsolatedCLibraryWithoutABuildIdLeavesOutWhatNeedsOneBuild",
                .program = VT_SYSTEM_LD_SO,
                .env = {"VEK_TALVO_NAMESPACE=1"},
                .setup = {copyLibc,
                          // The build-id note's type, made another's.
                          "python3 -c \"import sys; p = sys.argv[1]; b = bytearray(open(p, 'rb')"
                          ".read()); i = b.find(bytes(" VT_NOTE_HEADER ") + "
                          "b'GNU\\\\0'); assert i > 0; b[i + " VT_NOTE_TYPE_AT "] = 0x7f; open(p, 'wb').write(b)\" "
                          "lib/libc.so.6"},
                .steps = throughOwnLibc,
                .out = "open -> ok\n"
                       "callback -> 0: 1.50 0.125 | " +
                       formatted +
                       "\n"
                       "format-entering -> 4x " +
                       formatted +
                       "\n"
                       "errno -> set 0, open -1 0, h_errno 0\n",
                .err = "warning: isolated namespace keeps its own streams, stream locks across fork, errno "
                       "and ctype state, thread locale: its C library is not the same build as the "
                       "program's\n",
                .flags = kIsolated};
  unmarked.steps.insert(unmarked.steps.end(), {VT_SHARING_PATH, kSharer, "callback",
                                               "format-entering", "errno"});
  all.push_back(unmarked);

  // Replaced on disk since the program started (an upgrade), the C library's
  // file is another build, which the shared dynamic loader cannot start: the
  // set-up refuses it and falls back to the base namespace.
  Case replaced{.name = kReplacedOnDisk,
                .program = VT_SYSTEM_LD_SO,
                .env = {"VEK_TALVO_NAMESPACE=1"},
                .setup = {copyLibc},
                .steps = throughOwnLibc,
                .out = "rm -> 0\n"
                       "copy -> ok\n"
                       "open -> h1\n"
                       "ns -> 0\n",
                .err = "could not dlmopen libc: @TMP@/lib/libc.so.6: not the build that the "
                       "program runs\n" +
                       std::string(kWarning),
                .flags = kIsolated};
  replaced.steps.insert(replaced.steps.end(),
                        {VT_SCENARIO_PATH, "rm:@TMP@/lib/libc.so.6",
                         "copy:" VT_FOREIGN_LIBC_DIR "/libc.so.6:@TMP@/lib/libc.so.6", "open:@A@",
                         "ns"});
  all.push_back(replaced);
  return all;
}

class ForeignCLibrary : public testing::TestWithParam<Case> {};

TEST_P(ForeignCLibrary, Behaves) {
  // In isolation each row leans on a mend of the seed's or the slots'.
  Case c = GetParam();
  c.flags |= kSharing;
#ifdef VT_ONE_C_LIBRARY
  if (c.program.empty()) {
    GTEST_SKIP() << "the only C library of this architecture here is the cross toolchain's copy in "
                    VT_FOREIGN_LIBC_DIR ", the one every program of this build runs: no other build";
  }
#endif
  if (c.program.empty() || !std::filesystem::exists(VT_FOREIGN_LIBC_DIR "/libc.so.6")) {
    GTEST_SKIP() << "no C library of another build in " VT_FOREIGN_LIBC_DIR
                    " (libc6-amd64-cross or libc6-arm64-cross), or a sanitized build";
  }
#ifdef VT_ONE_C_LIBRARY
  if (c.name == kReplacedOnDisk) {
    GTEST_SKIP() << "the only C library of this architecture here is the one the program runs: "
                    "no other build to replace it with";
  }
#endif
  if ((c.program == VT_FOREIGN_SHARING_PATH || c.program == VT_FOREIGN_INNER_PATHS_PATH ||
       c.program == VT_FOREIGN_THREAD_STATE_PATH) &&
      std::getenv("VT_SCENARIO_WRAPPER") != nullptr) {
    GTEST_SKIP() << "valgrind needs the symbols of the program's dynamic loader, which the "
                    "cross toolchain's copy is stripped of";
  }
  check(c);
}

INSTANTIATE_TEST_SUITE_P(Namespace, ForeignCLibrary, testing::ValuesIn(foreignCases()),
                         CaseName{});

} // namespace
} // namespace vt_test
