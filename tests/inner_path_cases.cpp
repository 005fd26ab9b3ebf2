// A library whose C library acts on its own behalf: threads that it starts
// for the library, the ends of the process that it reaches by internal
// calls, the exit and fork handlers of an object that comes and goes, and
// a program that brings its own heap. Each behaves in isolation as in the
// base namespace; one fresh process per case.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace vt_test {
namespace {

const char kInner[] = "open:@FIX@/libvt_inner.so";
const char kOpened[] = "open -> ok\n";

struct Row {
  std::string name;
  std::vector<std::string> steps;
  std::string out;
  std::string err = {};
  std::string status = "exit 0";
  std::vector<std::string> env = {};
  unsigned flags = 0;
};

std::vector<Row> rows() {
  std::vector<Row> all;
  // Each thread allocates and frees blocks over 1 KiB while the program
  // does, then leaves a key value and a thread_local object behind.
  for (const char *creator : {"pthread_create", "thrd_create", "std::thread", "timer", "aio_read",
                              "mq_notify", "getaddrinfo_a"}) {
    std::string name = std::string("ThreadBy_") + creator + "_RacesTheProgramsHeapAndEndsWithItsDestructors";
    for (char &c : name) {
      if (c == ':') c = '_';
    }
    all.push_back({name,
                   {kInner, std::string("threads:") + creator},
                   kOpened + std::string("threads ") + creator +
                       " -> destructors run: key 1, thread_local 1\n"});
  }
  // The program's handler was registered first, so it runs last; the
  // library's exit from inside its C library is the program's exit.
  const std::string ended = "a line left in the buffer\n"
                            "the library's exit handler ran\n"
                            "the program's exit handler ran\n";
  all.push_back({"LibraryExitRunsEveryHandlerInOrderAndFlushes", {kInner, "end:exit:3"},
                 kOpened + ended, "", "exit 3"});
  all.push_back({"LibraryErrEndsTheProcessAsTheProgramsExit", {kInner, "end:err:4"},
                 kOpened + ended, "vt_inner_paths: err ends it: No such file or directory\n",
                 "exit 4"});
  all.push_back({"LibraryErrxEndsTheProcessAsTheProgramsExit", {kInner, "end:errx:5"},
                 kOpened + ended, "vt_inner_paths: errx ends it\n", "exit 5"});
  all.push_back({"LibraryErrorEndsTheProcessAsTheProgramsExit", {kInner, "end:error:6"},
                 kOpened + ended, "@*@vt_inner_paths: error ends it: Numerical argument out of domain\n",
                 "exit 6"});
  all.push_back({"LibraryOnExitHandlerRunsAtTheProgramsExitWithItsStatus", {kInner, "end:on_exit:7"},
                 kOpened + std::string("a line left in the buffer\n"
                                       "the library's on_exit handler ran with status 7\n"
                                       "the library's exit handler ran\n"
                                       "the program's exit handler ran\n"),
                 "", "exit 7"});
  // quick_exit runs the handlers registered for it alone, and flushes
  // nothing: the buffered line is lost, as linked directly.
  all.push_back({"LibraryQuickExitRunsItsQuickExitHandlerAlone", {kInner, "end:quick_exit:8"},
                 kOpened + std::string("the library's quick_exit handler ran\n"), "", "exit 8"});
  all.push_back({"ForkAfterTheLibraryUnloadedAPluginWithForkHandlers",
                 {kInner, "fork-plugin:@FIX@/libvt_fork_plugin.so"},
                 kOpened + std::string("fork-plugin -> while loaded: prepare 1, parent 1, child 1; "
                                       "unloaded 0; the next child exited 0\n")});
  // A program with an allocator of its own: every allocator that the
  // library calls, and the heap's report on a block, are the program's.
  for (const char *how : {"malloc", "memalign", "posix_memalign", "aligned_alloc", "valloc", "pvalloc"}) {
    const std::string size = std::string(how) == "pvalloc" ? "4096" : "1000";
    all.push_back({std::string("ProgramsOwnHeapServesTheLibrarys_") + how,
                   {kInner, std::string("heap:") + how},
                   kOpened + std::string("heap ") + how + " -> from the program's heap" +
                       (std::string(how) != "malloc" ? ", aligned" : "") + ", usable size " + size +
                       " (the program reads " + size + "); the program's block 100; both freed\n",
                   "",
                   "exit 0",
                   {"LD_PRELOAD=@FIX@/libvt_own_heap.so"},
                   kOwnHeap});
  }
  return all;
}

// Cases that a build or a wrapping tool cannot run, with the reason.
std::map<std::string, std::string> &unrunnable() {
  static std::map<std::string, std::string> reasons;
  return reasons;
}

const bool kWrapped = std::getenv("VT_SCENARIO_WRAPPER") != nullptr;
const bool kEmulated = VT_EMULATOR[0] != '\0';
#if defined(__SANITIZE_THREAD__)
const bool kThreadSanitized = true;
#else
const bool kThreadSanitized = false;
#endif

// Whether the C library starts the row's thread itself, not through the
// pthread_create that a sanitizer intercepts.
bool startedInside(const std::string &row) {
  return row.find("ThreadBy_") == 0 && row.find("pthread_create") == std::string::npos &&
         row.find("std__thread") == std::string::npos;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Mode &mode : kModes) {
    for (const Row &row : rows()) {
      Case c{.name = mode.label + row.name,
             .program = VT_INNER_PATHS_PATH,
             .env = {mode.env},
             .steps = row.steps,
             .out = row.out,
             .err = row.err,
             .status = row.status,
             .flags = mode.flags | row.flags};
      c.env.insert(c.env.end(), row.env.begin(), row.env.end());
      if (kWrapped) {
        // Threads take turns there: the race needs no length.
        c.env.push_back("VT_INNER_ROUNDS=20000");
      }
      if (kEmulated && row.name.find("mq_notify") != std::string::npos) {
        unrunnable()[c.name] = "qemu-user does not carry a message queue's notification by a thread";
      }
      if (kThreadSanitized && startedInside(row.name)) {
        unrunnable()[c.name] = "ThreadSanitizer does not know a thread that the C library starts "
                               "itself, and its allocator faults there";
      }
      if (kWrapped && row.name.find("QuickExit") != std::string::npos) {
        unrunnable()[c.name] = "the wrapping tool flushes the streams of a process that quick_exit ends";
      }
      all.push_back(c);
    }
  }
  return all;
}

class InnerPaths : public testing::TestWithParam<Case> {};

TEST_P(InnerPaths, Behave) {
  const auto unable = unrunnable().find(GetParam().name);
  if (unable != unrunnable().end()) {
    GTEST_SKIP() << unable->second;
  }
  // In isolation each leans on a mend of the seed's.
  Case c = GetParam();
  c.flags |= kSharing;
  check(c);
}

INSTANTIATE_TEST_SUITE_P(Namespace, InnerPaths, testing::ValuesIn(cases()), CaseName{});

} // namespace
} // namespace vt_test
