// The loader under load, faults and odd input: first-call races in many
// fresh processes, re-entry during the set-up, real libraries, hostile
// paths, and a process whose namespaces are used up. Both modes throughout.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace vt_test {
namespace {

const char kWarning[] =
    "warning: could not open talvo into isolated namespace. Falling back to base.\n";

struct Mode {
  const char *label;
  std::string env;
  unsigned flags;
};

const Mode kModes[] = {
    {"Base", "VEK_TALVO_NAMESPACE=0", 0},
    {"Isolated", "VEK_TALVO_NAMESPACE=1", kIsolated},
};

bool isolated(const Mode &mode) { return (mode.flags & kIsolated) != 0; }

// --- Races at the first call ------------------------------------------------

TEST(Races, ThirtyTwoThreadsMakingTheFirstCallInFiftyFreshProcesses) {
  // Under a sanitizer or valgrind each run costs much more; fewer suffice.
#ifdef VT_SANITIZED
  const int runs = 10;
#else
  const int runs = std::getenv("VT_SCENARIO_WRAPPER") != nullptr ? 3 : 50;
#endif
  for (const Mode &mode : kModes) {
    const std::string setup = isolated(mode) ? "dladdr -> 1\n"
                                               "dlmopen new @LOADER@ 0x1002 -> h1\n"
                                               "dlinfo h1 1 -> 0\n"
                                               "dlsym h1 vek_talvo_namespace_init -> found\n"
                                               "3233 x dlmopen lmid @A@ 0x1002 -> h2\n"
                                               "dlclose h2 -> 0\n"
                                             : "dlopen @A@ 0x2 -> h1\n"
                                               "3232 x dlopen @A@ 0x1002 -> h1\n"
                                               "dlclose h1 -> 0\n";
    const Case race{std::string("Race") + mode.label,
                    {mode.env},
                    {"threads:32:@A@", "ns"},
                    "threads 32 -> 32x h1, later calls differing 0\n"
                    "ns -> " + std::string(isolated(mode) ? "1" : "0") + "\n",
                    "",
                    setup,
                    "exit 0",
                    mode.flags};
    if (!skipReason(race).empty()) {
      continue;
    }
    for (int run = 0; run < runs && !HasFailure(); ++run) {
      check(race);
    }
  }
}

// --- The rest, as tables ----------------------------------------------------

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const std::string ns = isolated(mode) ? "ns -> 1\n" : "ns -> 0\n";
    // What an isolated set-up prints when the target cannot be opened.
    auto failedIsolated = [&](const std::string &reason) {
      return isolated(mode) ? "could not dlmopen talvo: " + reason + "\n" + kWarning : std::string();
    };

    all.push_back({m + "SlowTargetConstructorMakesOtherThreadsWaitForTheSetup",
                   {mode.env},
                   {"threads:8:@FIX@/libvt_slow.so", "sym:vt_fixture_id"},
                   "threads 8 -> 8x h1, later calls differing 0\n"
                   "sym vt_fixture_id -> 4\n",
                   "",
                   {},
                   "exit 0",
                   mode.flags});

    // The nested call is refused at once and the outer call completes. In
    // isolation the target reads the errno of its own namespace's C library,
    // which the loader, in the base namespace, does not write.
    all.push_back({m + "CallFromTheTargetsConstructorDuringTheSetupIsRefused",
                   {mode.env},
                   {"reenter-env:@FIX@/libvt_reenter.so", "open:@FIX@/libvt_reenter.so",
                    "sym:vt_reenter_got_handle", "sym:vt_reenter_errno",
                    "open:@FIX@/libvt_reenter.so", "ns"},
                   "reenter-env -> ok\n"
                   "open -> h1\n"
                   "sym vt_reenter_got_handle -> 0\n"
                   "sym vt_reenter_errno -> " +
                       std::string(isolated(mode) ? "0" : "35") +
                       "\n"
                       "open -> h1\n" +
                       ns,
                   "",
                   {},
                   "exit 0",
                   mode.flags});

    // Real libraries: a small C one, one with a deep tree of needs, and one
    // written in C++ that throws and catches inside itself. Each also loaded
    // plainly in the base namespace first: in isolation the loader's is
    // another instance.
    struct Real {
      const char *label, *soname, *symbol, *step, *result, *objects;
    };
    const Real reals[] = {
        {"Zlib", "libz.so.1", "zlibVersion", "zlib", "zlib -> round trip ok, 26 bytes packed\n",
         "objects -> libvek_talvo_loader.so.1 libc.so.6 ld-linux-x86-64.so.2 libz.so.1\n"},
        {"Xml2WithItsDeepTree", "libxml2.so.2", "xmlReadMemory", "xml", "xml -> root /talvo\n",
         "objects -> libvek_talvo_loader.so.1 libc.so.6 ld-linux-x86-64.so.2 libxml2.so.2 "
         "libicuuc.so.72 libz.so.1 liblzma.so.5 libm.so.6 libicudata.so.72 libstdc++.so.6 "
         "libgcc_s.so.1\n"},
        {"Z3ThrowingInsideItself", "libz3.so.4", "Z3_mk_config", "z3",
         "z3 -> (error \"line 1 column 12: unknown constant x\"), then sat\n",
         "objects -> libvek_talvo_loader.so.1 libc.so.6 ld-linux-x86-64.so.2 libz3.so.4 "
         "libstdc++.so.6 libm.so.6 libgcc_s.so.1\n"},
    };
    for (const Real &real : reals) {
      const std::string soname = real.soname;
      const std::string symbol = real.symbol;
      all.push_back({m + "RealLibrary" + real.label,
                     {mode.env},
                     {"base-open:" + soname, "addr:" + symbol, "open:" + soname, "addr:" + symbol,
                      real.step, "ns", "objects"},
                     "base-open -> h1\n"
                     "addr " + symbol + " -> a1\n" +
                         (isolated(mode) ? "open -> h2\naddr " + symbol + " -> a2\n"
                                         : "open -> h1\naddr " + symbol + " -> a1\n") +
                         real.result + ns,
                     "",
                     {},
                     "exit 0",
                     mode.flags});
      if (isolated(mode)) {
        // Only the namespace's list is the target's own closure.
        all.back().out += real.objects;
      } else {
        all.back().steps.pop_back();
      }
    }

    // Hostile paths at the first call: each leaves the set-up without a
    // target, so this and every later call fail with ENOENT.
    struct Hostile {
      const char *label;
      std::vector<std::string> prepare;
      std::string path, reason;
    };
    const Hostile hostiles[] = {
        {"Directory", {}, "@FIX@", "@FIX@: cannot read file data: Is a directory"},
        {"TextFile",
         {"write:@TMP@/text.so:this is not an ELF file, only text that is long enough to hold a "
          "header"},
         "@TMP@/text.so",
         "@TMP@/text.so: invalid ELF header"},
        {"TinyFile", {"write:@TMP@/tiny.so:ELF"}, "@TMP@/tiny.so", "@TMP@/tiny.so: file too short"},
        {"ElfCutInsideItsHeaders",
         {"head:@A@:@TMP@/cut.so:100"},
         "@TMP@/cut.so",
         "@TMP@/cut.so: cannot read file data"},
        {"PathLongerThanPathMax", {}, "@LONG@",
         "@LONG@: cannot open shared object file: File name too long"},
    };
    for (const Hostile &h : hostiles) {
      Case c{m + "HostileFirstPath" + h.label,
             {mode.env},
             h.prepare,
             "",
             failedIsolated(h.reason),
             {},
             "exit 0",
             mode.flags};
      for (const std::string &step : h.prepare) {
        c.out += step.substr(0, step.find(':')) + " -> ok\n";
      }
      c.steps.insert(c.steps.end(), {"open:" + h.path, "open:" + h.path});
      c.out += "open -> null ENOENT\nopen -> null ENOENT\n";
      all.push_back(c);
    }

    // After a set-up with a target, every one of them is just another path.
    all.push_back({m + "HostilePathsAfterTheSetupAreRefused",
                   {mode.env},
                   {"write:@TMP@/text.so:text", "symlink:@A@:@TMP@/link.so", "open:@A@",
                    "open:@FIX@", "open:@TMP@/text.so", "open:@LONG@", "open:",
                    "open:@TMP@/link.so", "open:@A@"},
                   "write -> ok\n"
                   "symlink -> 0\n"
                   "open -> h1\n"
                   "open -> null EINVAL\n"
                   "open -> null EINVAL\n"
                   "open -> null EINVAL\n"
                   "open -> null EINVAL\n"
                   "open -> null EINVAL\n"
                   "open -> h1\n",
                   "",
                   {},
                   "exit 0",
                   mode.flags});

    // Blanks and newlines are bytes like any other in a path.
    all.push_back({m + "PathWithBlanksAndNewlinesIsServed",
                   {mode.env},
                   {"copy:@A@:@TMP@/with blank\nand newline.so", "open:@TMP@/with blank\nand newline.so",
                    "open:@TMP@/with blank\nand newline.so", "sym:vt_fixture_id", "ns"},
                   "copy -> ok\n"
                   "open -> h1\n"
                   "open -> h1\n"
                   "sym vt_fixture_id -> 1\n" +
                       ns,
                   "",
                   {},
                   "exit 0",
                   mode.flags});
  }

  // An empty name is searched along the caller's path in a new namespace,
  // and finds a directory there; the base namespace's dlopen gives the
  // main program for it, as it does to any caller.
  all.push_back({"IsolatedEmptyPathFallsBackToTheMainProgram",
                 {"VEK_TALVO_NAMESPACE=1"},
                 {"open:", "ns"},
                 "open -> h1\n"
                 "ns -> 0\n",
                 "could not dlmopen talvo: @LOADER_DIR@/: cannot read file data: Is a directory\n" +
                     std::string(kWarning),
                 {},
                 "exit 0",
                 kIsolated | kUnwrapped});

  // glibc offers a handful of namespaces; once they are used up the set-up
  // falls back to the base namespace instead of failing its caller.
  all.push_back({"NamespacesUsedUpFallBackToTheBase",
                 {"VEK_TALVO_NAMESPACE=1"},
                 {"exhaust:@B@", "open:@A@", "ns", "sym:vt_fixture_id"},
                 "exhaust -> some, then none\n"
                 "open -> h1\n"
                 "ns -> 0\n"
                 "sym vt_fixture_id -> 1\n",
                 "could not dlmopen self: @LOADER@: no more namespaces available for dlmopen(): "
                 "Invalid argument\n" +
                     std::string(kWarning),
                 {},
                 "exit 0",
                 kIsolated});
  return all;
}

class Reliability : public testing::TestWithParam<Case> {};

TEST_P(Reliability, Behaves) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Hard, Reliability, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
