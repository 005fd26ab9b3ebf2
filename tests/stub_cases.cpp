// Delay-load stubs: real libraries called through them, every way of
// passing arguments on a first call, concurrent first calls, and each
// failure, in both modes. One fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt_test {
namespace {

const char kFull[] = "LD_LIBRARY_PATH=@FIX@/abi-full";
const char kLess[] = "LD_LIBRARY_PATH=@FIX@/abi-less";
const char kNone[] = "LD_LIBRARY_PATH=@TMP@";
const char kScenario[] = "@STUBS@/vt_stub_scenario";
const char kThree[] = "@STUBS@/vt_stub_three";

// The line of a first call that cannot be served.
std::string failureLine(const std::string &symbol, const std::string &reason) {
  return "could not delay-load libvt_abi.so.1: " + symbol + ": " + reason + "\n";
}

const char kNoLibrary[] = "@DLERROR:libvt_abi.so.1@";

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    const std::string m = mode.label;
    const bool iso = isolated(mode);
    // Real libraries, linked only through their stubs: not mapped before
    // the first call, mapped after, and in isolation outside the program's
    // namespace.
    const std::string where = iso ? "isolated" : "base";
    const auto after = [&](const std::string &soname) {
      return soname + (iso ? " mapped, not in the program's namespace\n"
                           : " mapped, in the program's namespace\n") +
             "namespace: " + where + ", holds " + soname + "\n";
    };
    all.push_back({.name = m + "ZlibStreamsThroughItsStubs",
                   .program = "@STUBS@/vt_stub_zlib",
                   .env = {mode.env},
                   .out = "before: libz.so.1 not mapped\n"
                          "deflate: finished, inflate: the same bytes back\n"
                          "crc32: agrees\n"
                          "after: " + after("libz.so.1"),
                   .flags = mode.flags | kRealLibrary});
    all.push_back({.name = m + "Xml2ParsesAndQueriesThroughItsStubs",
                   .program = "@STUBS@/vt_stub_xml",
                   .env = {mode.env},
                   .out = "before: libxml2.so.2 not mapped\n"
                          "xml: 2 vek elements, the second named second\n"
                          "after: " + after("libxml2.so.2"),
                   .flags = mode.flags | kRealLibrary});
    all.push_back({.name = m + "CurlFetchesAFileThroughItsStubs",
                   .program = "@STUBS@/vt_stub_curl",
                   .env = {mode.env},
                   .steps = {"@TMP@/input.txt"},
                   .out = "before: libcurl.so.4 not mapped\n"
                          "curl: No error, 17 bytes: hello from a file\n"
                          "after: " + after("libcurl.so.4"),
                   .flags = mode.flags | kRealLibrary});

    // Three libraries through their stubs in one program, their first calls
    // in three orders: all are served, and all from one namespace, which in
    // isolation is not the program's.
    const std::vector<std::vector<std::string>> orders = {
        {"zlib", "xml", "curl"}, {"curl", "zlib", "xml"}, {"xml", "curl", "zlib"}};
    for (const std::vector<std::string> &order : orders) {
      std::string out;
      for (const std::string &step : order) {
        out += step == "zlib" ? "zlib -> crc32 19cb5b93\n"
               : step == "xml" ? "xml -> 3 elements\n"
                               : "curl -> vek%20talvo%2F1\n";
      }
      std::vector<std::string> steps = order;
      steps.push_back("where");
      all.push_back({.name = m + "ThreeLibrariesInOneNamespace" + order[0] + "First",
                     .program = kThree,
                     .env = {mode.env},
                     .steps = steps,
                     .out = out + "namespace: " + where + ", holds libz.so.1\n"
                                  "namespace: " + where + ", holds libxml2.so.2\n"
                                  "namespace: " + where + ", holds libcurl.so.4\n"
                                  "in the program's namespace: " + (iso ? "0" : "3") + " of 3\n",
                     .flags = mode.flags | kRealLibrary});
    }
    // The process's first first call on a thread with the smallest stack a
    // thread may have: libxml2 brings the deepest tree. libcurl's open needs
    // that whole stack by hand, so its row runs on twice it.
    for (const char *library : {"xml", "curl"}) {
      all.push_back({.name = m + (library[0] == 'x' ? "FirstCallOnTheSmallestThreadStack"
                                                    : "FirstCallOnTwiceTheSmallestThreadStack") +
                             library,
                     .program = kThree,
                     .env = {mode.env},
                     .steps = {std::string("small:") + library},
                     .out = std::string(library) +
                            (library[0] == 'x' ? " -> 3 elements\n" : " -> vek%20talvo%2F1\n"),
                     .flags = mode.flags | kSmallStack | kRealLibrary});
    }

    // A library that needs more static TLS than is left cannot open in the
    // isolated namespace; where the base namespace has that part already
    // (preloaded), it goes there, with its line. Where it opens nowhere,
    // the first call fails with one line.
    const std::string tlsUser = "libvt_tls_user.so.1";
    all.push_back({.name = m + "LibraryThatOpensNowhereFailsWithOneLine",
                   .program = "@STUBS@/vt_stub_tls",
                   .env = {mode.env},
                   .err = "could not delay-load " + tlsUser + ": vt_tls_user: @*@static TLS@*@\n",
                   .status = "signal 6",
                   .flags = mode.flags | kOrigin});
    all.push_back({.name = m + "LibraryOpensWhereTheBaseNamespaceHasItsStaticTls",
                   .program = "@STUBS@/vt_stub_tls",
                   .env = {mode.env, "LD_PRELOAD=@FIX@/tls/libvt_tls_heavy.so.1"},
                   .out = "tls -> 42\nnamespace: " + where + ", " + (iso ? "does not hold " : "holds ") +
                          tlsUser + "\n",
                   .err = iso ? "warning: could not open " + tlsUser +
                                    " into isolated namespace: @*@static TLS@*@. Falling back to base.\n"
                              : "",
                   .flags = mode.flags | kOrigin});

    // Each call below is its stub's first: what the caller passed must
    // arrive as it was, in registers and on the stack.
    all.push_back({.name = m + "EveryWayOfPassingArgumentsSurvivesTheFirstCall",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"ints", "doubles", "variadic", "struct", "return", "version", "ns",
                             "in-base"},
                   .out = "ints -> 1 -2 3 -4 5 -6 7 -8\n"
                          "doubles -> 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5\n"
                          "variadic -> 1.25 2.5 3.75 5 6.25\n"
                          "struct -> 1 2 3 4 5 6 | 10 20 30 40 50 60 70 80\n"
                          "return -> 7 14 21 28 35 42 49 56\n"
                          "version -> 2\n"
                          "ns -> " + std::string(iso ? "isolated" : "base") + "\n"
                          "in-base -> " + (iso ? "no" : "yes") + "\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "AvxVectorsSurviveTheFirstCall",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"m256"},
                   .out = "m256 -> 1,2,3,4 5,6,7,8 9,10,11,12 13,14,15,16 17,18,19,20 21,22,23,24 "
                          "25,26,27,28 29,30,31,32\n",
                   .flags = mode.flags | kAvx});
    all.push_back({.name = m + "Avx512VectorsSurviveTheFirstCall",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"m512"},
                   .out = "m512 -> 1,2,3,4,5,6,7,8 9,10,11,12,13,14,15,16 17,18,19,20,21,22,23,24 "
                          "25,26,27,28,29,30,31,32 33,34,35,36,37,38,39,40 41,42,43,44,45,46,47,48 "
                          "49,50,51,52,53,54,55,56 57,58,59,60,61,62,63,64\n",
                   .flags = mode.flags | kAvx512});

    // When the library is missing.
    all.push_back({.name = m + "MissingLibraryWithoutAHandlerWritesItsLineAndAborts",
                   .program = kScenario,
                   .env = {mode.env, kNone},
                   .steps = {"count"},
                   .err = failureLine("vt_abi_count", kNoLibrary),
                   .status = "signal 6",
                   .flags = mode.flags});
    all.push_back({.name = m + "MissingLibraryHandlerSubstitutesAFunction",
                   .program = kScenario,
                   .env = {mode.env, kNone},
                   .steps = {"handler:substitute", "count", "count"},
                   .out = "handler:substitute -> set\n"
                          "handler -> libvt_abi.so.1: vt_abi_count: " + std::string(kNoLibrary) +
                          "\n"
                          "count -> -1\n"
                          "count -> -1\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "MissingLibraryHandlerGivingNullLeavesTheLineAndTheAbort",
                   .program = kScenario,
                   .env = {mode.env, kNone},
                   .steps = {"handler:null", "count"},
                   .out = "handler:null -> set\n"
                          "handler -> libvt_abi.so.1: vt_abi_count: " + std::string(kNoLibrary) +
                          ", no substitute\n",
                   .err = failureLine("vt_abi_count", kNoLibrary),
                   .status = "signal 6",
                   .flags = mode.flags});
    all.push_back({.name = m + "LoadingNowReportsAMissingLibraryEachTime",
                   .program = kScenario,
                   .env = {mode.env, kNone},
                   .steps = {"load", "load"},
                   .out = "load -> ENOENT: " + std::string(kNoLibrary) + "\n" +
                          "load -> ENOENT: " + kNoLibrary + "\n",
                   .flags = mode.flags});

    // When the library is there but lacks a function.
    const std::string noFunction = "@FIX@/abi-less/libvt_abi.so.1: @*@vt_abi_missing_later@*@";
    all.push_back({.name = m + "FunctionMissingAtRunTimeWritesItsLineAndAborts",
                   .program = kScenario,
                   .env = {mode.env, kLess},
                   .steps = {"count", "missing"},
                   .out = "count -> 1\n",
                   .err = failureLine("vt_abi_missing_later", noFunction),
                   .status = "signal 6",
                   .flags = mode.flags});
    all.push_back({.name = m + "LoadingNowReportsAMissingFunctionAndServesTheRest",
                   .program = kScenario,
                   .env = {mode.env, kLess},
                   .steps = {"load", "ints"},
                   .out = "load -> ENOSYS: libvt_abi.so.1: vt_abi_missing_later: " + noFunction +
                          "\n"
                          "ints -> 1 -2 3 -4 5 -6 7 -8\n",
                   .flags = mode.flags});
    all.push_back({.name = m + "LoadingNowResolvesEverything",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"load", "ns", "count", "count"},
                   .out = "load -> 0\n"
                          "ns -> " + std::string(iso ? "isolated" : "base") + "\n"
                          "count -> 1\n"
                          "count -> 2\n",
                   .flags = mode.flags});

    // A direct caller of the loader with another target, before or after
    // the stubs' first call. In the base namespace the stubs do not need the
    // loader, so both are served in either order. In isolation the stubs
    // need the loader for their namespace: a direct caller that set it up
    // first with another target makes them fail, and one that comes after
    // them is refused, as a direct caller with a second target always is.
    const std::string another =
        "the loader already serves a library that a direct call of vek_talvo_stub_dlopen gave it "
        "first; stubs and shims cannot load beside it";
    all.push_back({.name = m + "AnotherTargetFirstThenAFirstCall",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"other:@A@", "count"},
                   .out = iso ? "other -> opened\n" : "other -> opened\ncount -> 1\n",
                   .err = iso ? failureLine("vt_abi_count", another) : "",
                   .status = iso ? "signal 6" : "exit 0",
                   .flags = mode.flags});
    all.push_back({.name = m + "AnotherTargetFirstThenLoadingNow",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"other:@A@", "load"},
                   .out = "other -> opened\n" +
                          (iso ? "load -> EINVAL: libvt_abi.so.1: " + another + "\n" : "load -> 0\n"),
                   .flags = mode.flags});
    all.push_back({.name = m + "AFirstCallThenAnotherTarget",
                   .program = kScenario,
                   .env = {mode.env, kFull},
                   .steps = {"count", "other:@A@", "count", "in-base"},
                   .out = std::string("count -> 1\n") +
                          (iso ? "other -> not opened\n" : "other -> opened\n") +
                          "count -> 2\n"
                          "in-base -> " + (iso ? "no" : "yes") + "\n",
                   .flags = mode.flags});
  }

  // A signal handler's first call while its thread is inside the loader's
  // set-up (which a preloaded library provokes, with a signal raised just
  // before the set-up opens the loader's own file): refused with a line that
  // names both ways of getting there. In the base namespace the stubs do not
  // set the loader up: no signal comes, and both calls are served.
  for (const Mode &mode : kModes) {
    const bool iso = isolated(mode);
    all.push_back({.name = std::string(mode.label) + "FirstCallFromASignalHandlerDuringTheSetup",
                   .program = kScenario,
                   .env = {mode.env, kFull, "LD_PRELOAD=@FIX@/signal/libvt_signal_in_setup.so"},
                   .steps = {"signal:ints", "count"},
                   .out = iso ? "signal:ints -> set\n" : "signal:ints -> set\ncount -> 1\n",
                   .err = iso ? failureLine("vt_abi_ints",
                                            "called on a thread that is still inside the loader's "
                                            "set-up (from a constructor it runs, or from a signal "
                                            "handler)")
                              : "",
                   .status = iso ? "signal 6" : "exit 0",
                   .flags = mode.flags | kSeam});
  }

  // The caller's errno arrives in the function on its first call as on a
  // later one (in isolation too, where the namespace's C library uses the
  // program's errno); the bare load name is found along the program's own
  // run path.
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "CallersErrnoSurvivesTheFirstCall",
                   .program = "@STUBS@/vt_stub_errno",
                   .env = {mode.env},
                   .out = std::string("first call -> 13, later call -> 1\n") + "namespace: " +
                          (isolated(mode) ? "isolated" : "base") + ", holds libvt_errno.so.1\n",
                   .flags = mode.flags | kOrigin});
  }

  // libm comes into the namespace with a stub set's library, after the
  // set-up: its own errno slot is the program's errno too.
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "ErrnoThatLibmSetsInALibraryTheStubsOpened",
                   .program = "@STUBS@/vt_stub_libm_errno",
                   .env = {mode.env},
                   .out = std::string("log(-1) -> errno EDOM\nnamespace: ") +
                          (isolated(mode) ? "isolated" : "base") + ", holds libvt_libm_user.so.1\n",
                   .flags = mode.flags | kOrigin});
  }

  // Stubs in a library that the program opened into a namespace of its own
  // open their library there, as that library's own dependency would be,
  // with the switch off as well as on, and never ask the loader.
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "StubsOfAModuleInAnotherNamespaceOpenTheirLibraryThere",
                   .program = "@STUBS@/vt_stub_plugin_host",
                   .env = {mode.env},
                   .steps = {"@STUBS@/libvt_stub_plugin.so"},
                   .out = "crc -> 0x6dd7eac2\nzlib -> in the plugin's namespace, not in the base one\n",
                   .flags = mode.flags | kIsolated | kRealLibrary});
  }

  // Bound as a program linked the ordinary way binds its libraries: lazily,
  // or at once when the process asks for it (LD_BIND_NOW not empty), when a
  // library that needs a function nobody defines does not open.
  for (const Mode &mode : kModes) {
    all.push_back({.name = std::string(mode.label) + "LibraryIsBoundAtOnceWhenTheProcessAsks",
                   .program = "@STUBS@/vt_stub_errno",
                   .env = {mode.env, "LD_BIND_NOW=1"},
                   .err = "could not delay-load libvt_errno.so.1: vt_errno_seen: "
                          "@FIX@/errno/libvt_errno.so.1: undefined symbol: vt_nowhere\n",
                   .status = "signal 6",
                   .flags = mode.flags | kOrigin});
  }
  all.push_back({.name = "LibraryIsBoundLazilyWhenTheProcessAsksForNothing",
                 .program = "@STUBS@/vt_stub_errno",
                 .env = {"LD_BIND_NOW="},
                 .out = "first call -> 13, later call -> 1\n"
                        "namespace: base, holds libvt_errno.so.1\n",
                 .flags = kOrigin});

  // Stubs whose load name finds the program that holds them: the first call
  // fails with its line instead of jumping back into the stub for ever.
  const std::string leadsBack =
      "the load name finds the module that holds the stubs itself, not the library";
  all.push_back({.name = "LoadNameFindingTheProgramItselfFailsInsteadOfLooping",
                 .program = "@STUBS@/vt_stub_self",
                 .env = {kFull},
                 .steps = {"load", "count"},
                 .out = "load -> ELOOP: : " + leadsBack + "\n",
                 .err = "could not delay-load : vt_abi_count: " + leadsBack + "\n",
                 .status = "signal 6"});
  return all;
}

class Stubs : public testing::TestWithParam<Case> {};

TEST_P(Stubs, Behave) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stubs, Stubs, testing::ValuesIn(cases()), CaseName{});

// --- Concurrent first calls ---------------------------------------------------

struct ModeName {
  template <class Info> std::string operator()(const Info &info) const {
    return info.param.label;
  }
};

class FirstCallRace : public testing::TestWithParam<Mode> {};

// Sixteen threads, released together, make the first calls of five stubs,
// each thread in another order, then count: every answer intact, every
// call counted, in many fresh processes.
TEST_P(FirstCallRace, SixteenThreadsMakingFirstCallsInManyFreshProcesses) {
  const Mode &mode = GetParam();
  const Case race{.name = std::string("StubRace") + mode.label,
                  .program = kScenario,
                  .env = {mode.env, kFull},
                  .steps = {"threads:16"},
                  .out = "threads -> 0 answers wrong, 16 counted\n",
                  .flags = mode.flags};
  checkRepeatedly(race, 40);
}

// Many threads, released together, make their first calls: one of them opens
// the library (and, in isolation, the loader) while the others wait for it.
TEST_P(FirstCallRace, RacingThreadsOpenTheLibraryOnce) {
  const Mode &mode = GetParam();
  for (const char *threads : {"16", "64"}) {
    const Case race{.name = std::string("OpenOnceRace") + mode.label + threads,
                    .program = "@STUBS@/vt_stub_race",
                    .env = {mode.env, kFull},
                    .steps = {std::string("threads:") + threads, "opens"},
                    .out = std::string("threads -> 0 answers wrong, ") + threads + " counted\n" +
                           "opens -> the library 1, the loader " + (isolated(mode) ? "1" : "0") + "\n",
                    .flags = mode.flags};
    checkRepeatedly(race, 20);
  }
}

// Three threads, released together, each make the first calls of another
// library first.
TEST_P(FirstCallRace, ThreeThreadsMakingFirstCallsOfThreeLibrariesInManyFreshProcesses) {
  const Mode &mode = GetParam();
  const Case race{.name = std::string("ThreeLibraryRace") + mode.label,
                  .program = kThree,
                  .env = {mode.env},
                  .steps = {"race", "where"},
                  .out = std::string("race -> 0 answers wrong\n") +
                         (isolated(mode) ? "namespace: isolated, holds libz.so.1\n"
                                           "namespace: isolated, holds libxml2.so.2\n"
                                           "namespace: isolated, holds libcurl.so.4\n"
                                           "in the program's namespace: 0 of 3\n"
                                         : "namespace: base, holds libz.so.1\n"
                                           "namespace: base, holds libxml2.so.2\n"
                                           "namespace: base, holds libcurl.so.4\n"
                                           "in the program's namespace: 3 of 3\n"),
                  .flags = mode.flags | kRealLibrary};
  checkRepeatedly(race, 20);
}

INSTANTIATE_TEST_SUITE_P(Stubs, FirstCallRace, testing::ValuesIn(kModes), ModeName{});

} // namespace
} // namespace vt_test
