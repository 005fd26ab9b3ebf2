// The loader under load, faults and odd input: first-call races in many
// fresh processes, re-entry during the set-up, real libraries, hostile
// paths, and a process whose namespaces are used up. Both modes throughout.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

struct ModeName {
  template <class Info> std::string operator()(const Info &info) const {
    return info.param.label;
  }
};

// --- Races at the first call ------------------------------------------------

// Thirty-two threads, released together by a barrier, make the first call
// with their own copies of the path, then a hundred calls more each. One
// set-up, one handle, and the trace shows a single set-up open.
Case raceCase(const Mode &mode) {
  return {.name = std::string("Race") + mode.label,
          .env = {mode.env},
          .steps = {"threads:32:@A@", "ns"},
          .out = "threads 32 -> 32x h1, later calls differing 0\n"
                 "ns -> " + std::string(isolated(mode) ? "1" : "0") + "\n",
          .trace = isolated(mode) ? kIsolatedSetup + std::string("dlmopen lmid @A@ 0x1002 -> h4\n"
                                                                 "dlopen @LOADER@ 0x1006 -> h5\n"
                                                                 "3232 x dlmopen lmid @A@ 0x1002 -> h4\n"
                                                                 "dlclose h4 -> 0\n")
                                  : "dlopen @A@ 0x2 -> h1\n"
                                    "3232 x dlopen @A@ 0x1002 -> h1\n"
                                    "dlclose h1 -> 0\n",
          .flags = mode.flags};
}

class Race : public testing::TestWithParam<Mode> {};

TEST_P(Race, ThirtyTwoThreadsMakingTheFirstCallInManyFreshProcesses) {
  checkRepeatedly(raceCase(GetParam()), 50);
}

INSTANTIATE_TEST_SUITE_P(FirstCall, Race, testing::ValuesIn(kModes), ModeName{});

// --- The rest, as tables ----------------------------------------------------

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const std::string ns = isolated(mode) ? "ns -> 1\n" : "ns -> 0\n";
    // What an isolated set-up prints when the target cannot be opened.
    auto failedIsolated = [&](const std::string &path) {
      return isolated(mode) ? "could not dlmopen talvo: @DLERROR:" + path + "@\n" + kWarning
                            : std::string();
    };

    all.push_back({.name = m + "SlowTargetConstructorMakesOtherThreadsWaitForTheSetup",
                   .env = {mode.env},
                   .steps = {"threads:8:@FIX@/libvt_slow.so", "sym:vt_fixture_id"},
                   .out = "threads 8 -> 8x h1, later calls differing 0\n"
                          "sym vt_fixture_id -> 4\n",
                   .flags = mode.flags});

    // The nested call is refused at once and the outer call completes. In
    // isolation too the target reads the refusal: the namespace's C library
    // uses the program's errno.
    all.push_back({.name = m + "CallFromTheTargetsConstructorDuringTheSetupIsRefused",
                   .env = {mode.env},
                   .steps = {"reenter-env:@FIX@/libvt_reenter.so", "open:@FIX@/libvt_reenter.so",
                             "sym:vt_reenter_got_handle", "sym:vt_reenter_errno",
                             "open:@FIX@/libvt_reenter.so", "ns"},
                   .out = "reenter-env -> ok\n"
                          "open -> h1\n"
                          "sym vt_reenter_got_handle -> 0\n"
                          "sym vt_reenter_errno -> 35\n"
                          "open -> h1\n" +
                          ns,
                   .flags = mode.flags | kSharing});

    // A target that calls the entry itself is one more caller of the one
    // loader: refused while the set-up opens it (its constructor), then its
    // own path gives it itself again and another path is refused. In
    // isolation its calls reach the loader's copy beside it, which is no
    // loader of its own.
    all.push_back({.name = m + "TargetThatCallsTheEntryIsServedByTheOneLoader",
                   .env = {mode.env},
                   .steps = {"open:@FIX@/libvt_caller.so", "sym:vt_call_entry_constructed",
                             "sym:vt_call_entry_elsewhere", "sym:vt_call_entry_again", "ns"},
                   .out = "open -> h1\n"
                          "sym vt_call_entry_constructed -> -35\n"
                          "sym vt_call_entry_elsewhere -> -22\n"
                          "sym vt_call_entry_again -> 1\n" +
                          ns,
                   // The refusals are read from errno, which only a ported
                   // build shares with the namespace.
                   .flags = mode.flags | kSharing});

    // Real libraries: a small C one, one with a deep tree of needs, and one
    // written in C++ that throws and catches inside itself. Each also loaded
    // plainly in the base namespace first: in isolation the loader's is
    // another instance.
    struct Real {
      const char *label, *soname, *symbol, *step, *result;
    };
    const Real reals[] = {
        {"Zlib", "libz.so.1", "zlibVersion", "zlib", "zlib -> round trip ok, 26 bytes packed\n"},
        {"Xml2WithItsDeepTree", "libxml2.so.2", "xmlReadMemory", "xml", "xml -> root /talvo\n"},
        {"Z3ThrowingInsideItself", "libz3.so.4", "Z3_mk_config", "z3",
         "z3 -> refused the unknown constant, then sat\n"},
    };
    for (const Real &real : reals) {
      const std::string soname = real.soname;
      const std::string symbol = real.symbol;
      Case c{.name = m + "RealLibrary" + real.label,
             .env = {mode.env},
             .steps = {"base-open:" + soname, "addr:" + symbol, "open:" + soname,
                       "addr:" + symbol, real.step, "ns"},
             .out = "base-open -> h1\n"
                    "addr " + symbol + " -> a1\n" +
                    (isolated(mode) ? "open -> h2\naddr " + symbol + " -> a2\n"
                                    : "open -> h1\naddr " + symbol + " -> a1\n") +
                    real.result + ns,
             .flags = mode.flags | kRealLibrary};
      if (isolated(mode)) {
        // The namespace holds the seed, the program's C library, the
        // loader's copy and the target's own closure.
        c.steps.push_back("objects");
        c.out += "objects -> seed.so libc.so.6 @LD_SO@ libvek_talvo_loader.so.1 @CLOSURE:" +
                 soname + "@\n";
      }
      all.push_back(c);
    }

    // Hostile paths at the first call: each leaves the set-up without a
    // target, so this and every later call fail with ENOENT.
    struct Hostile {
      const char *label;
      std::vector<std::string> prepare;
      std::string path;
    };
    const Hostile hostiles[] = {
        {"Directory", {}, "@FIX@"},
        {"TextFile",
         {"write:@TMP@/text.so:this is not an ELF file, only text that is long enough to hold a "
          "header"},
         "@TMP@/text.so"},
        {"TinyFile", {"write:@TMP@/tiny.so:ELF"}, "@TMP@/tiny.so"},
        {"ElfCutInsideItsHeaders", {"head:@A@:@TMP@/cut.so:100"}, "@TMP@/cut.so"},
        {"PathLongerThanPathMax", {}, "@LONG@"},
    };
    for (const Hostile &h : hostiles) {
      Case c{.name = m + "HostileFirstPath" + h.label,
             .env = {mode.env},
             .steps = h.prepare,
             .err = failedIsolated(h.path),
             .flags = mode.flags};
      for (const std::string &step : h.prepare) {
        c.out += step.substr(0, step.find(':')) + " -> ok\n";
      }
      c.steps.insert(c.steps.end(), {"open:" + h.path, "open:" + h.path});
      c.out += "open -> null ENOENT\nopen -> null ENOENT\n";
      all.push_back(c);
    }

    // After a set-up with a target, every one of them is just another path.
    all.push_back({.name = m + "HostilePathsAfterTheSetupAreRefused",
                   .env = {mode.env},
                   .steps = {"write:@TMP@/text.so:text", "symlink:@A@:@TMP@/link.so", "open:@A@",
                             "open:@FIX@", "open:@TMP@/text.so", "open:@LONG@", "open:",
                             "open:@TMP@/link.so", "open:@A@"},
                   .out = "write -> ok\n"
                          "symlink -> 0\n"
                          "open -> h1\n"
                          "open -> null EINVAL\n"
                          "open -> null EINVAL\n"
                          "open -> null EINVAL\n"
                          "open -> null EINVAL\n"
                          "open -> null EINVAL\n"
                          "open -> h1\n",
                   .flags = mode.flags});

    // Blanks and newlines are bytes like any other in a path.
    all.push_back({.name = m + "PathWithBlanksAndNewlinesIsServed",
                   .env = {mode.env},
                   .steps = {"copy:@A@:@TMP@/with blank\nand newline.so",
                             "open:@TMP@/with blank\nand newline.so",
                             "open:@TMP@/with blank\nand newline.so", "sym:vt_fixture_id", "ns"},
                   .out = "copy -> ok\n"
                          "open -> h1\n"
                          "open -> h1\n"
                          "sym vt_fixture_id -> 1\n" +
                          ns,
                   .flags = mode.flags});
  }

  // An empty name is searched along the loader's run path in a new
  // namespace, and finds a directory there; the base namespace's dlopen gives
  // the main program for it, as it does to any caller.
  all.push_back({.name = "IsolatedEmptyPathFallsBackToTheMainProgram",
                 .env = {"VEK_TALVO_NAMESPACE=1"},
                 .steps = {"open:", "ns"},
                 .out = "open -> h1\n"
                        "ns -> 0\n",
                 .err = "could not dlmopen talvo: @DLERROR:@LOADER_DIR@/@\n" + std::string(kWarning),
                 .flags = kIsolated | kUnwrapped});

  // glibc offers a handful of namespaces; once they are used up the set-up
  // falls back to the base namespace instead of failing its caller.
  all.push_back({.name = "NamespacesUsedUpFallBackToTheBase",
                 .env = {"VEK_TALVO_NAMESPACE=1"},
                 .steps = {"exhaust:@B@", "open:@A@", "ns", "sym:vt_fixture_id"},
                 .out = "exhaust -> some, then none\n"
                        "open -> h1\n"
                        "ns -> 0\n"
                        "sym vt_fixture_id -> 1\n",
                 .err = "could not dlmopen self: @LOADER@: @*@namespaces@*@\n" + std::string(kWarning),
                 .flags = kIsolated});
  return all;
}

class Reliability : public testing::TestWithParam<Case> {};

TEST_P(Reliability, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Hard, Reliability, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
