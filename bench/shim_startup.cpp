// Start-up with a shim in front against without, each figure the median of
// many runs of the whole program (spawn to exit), interleaved: curl
// --version, which calls libcurl at once (so the shim adds its first call),
// and a program linked against libxml2 that does not call it on this run
// (so the shim spares it libxml2's whole tree), in both modes, and in the
// base namespace with the library bound to itself (VEK_TALVO_DEEPBIND=1).
// As a user would deploy it: the shim's folder alone in LD_LIBRARY_PATH (a
// shim finds the loader by its own run path, and only in isolation), each
// program spawned directly. The ratios are the medians of the per-round
// ratios.
//
//   vt_bench_shim_startup [--runs=N]
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double runOnce(const std::vector<std::string> &command, const std::vector<std::string> &extra) {
  return vt_bench::timedRun(
      command,
      vt_bench::environmentWith({"LD_LIBRARY_PATH=", "VEK_TALVO_NAMESPACE=", "VEK_TALVO_DEEPBIND="}, extra),
      false);
}

} // namespace

int main(int argc, char **argv) {
  int runs = 101;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    }
  }
  struct Program {
    const char *label;
    std::vector<std::string> command;
    std::string shim;
  };
  const Program programs[] = {
      {"curl --version", {"curl", "--version"}, VT_SHIMS "/curl"},
      {"openssl version", {"openssl", "version"}, VT_SHIMS "/crypto"},
      {"openssl version -a", {"openssl", "version", "-a"}, VT_SHIMS "/crypto"},
      {"libxml2 linked, not called", {VT_XML_IDLE}, VT_SHIMS "/xml2"},
      {"libxml2 linked and called", {VT_XML_IDLE, "--parse"}, VT_SHIMS "/xml2"},
  };
  std::printf("start-up to exit, median of %d runs each, in microseconds\n\n", runs);
  std::printf("%-28s %10s %10s %7s %10s %7s %10s %7s\n", "program", "without", "shim", "ratio",
              "isolated", "ratio", "deepbind", "ratio");
  // The floor of the row whose program does not call the library: what no
  // shim can go below, a program that maps nothing but the C library
  // (true(1)), against the program linked directly, interleaved the same way.
  {
    std::vector<double> floor, direct, ratios;
    for (int run = 0; run < runs; ++run) {
      floor.push_back(runOnce({"true"}, {}));
      direct.push_back(runOnce({VT_XML_IDLE}, {}));
      ratios.push_back(floor.back() / direct.back());
    }
    std::printf("%-28s %10.0f %10s %7.3f  (the floor of 'libxml2 linked, not called': true(1) / linked directly)\n",
                "true", vt_bench::median(floor), "", vt_bench::median(ratios));
  }
  for (const Program &program : programs) {
    const std::string path = "LD_LIBRARY_PATH=" + program.shim;
    std::vector<double> without, shim, isolated, deep;
    // Interleaved, so that a slow spell of the machine falls on all alike.
    for (int run = 0; run < runs; ++run) {
      without.push_back(runOnce(program.command, {}));
      shim.push_back(runOnce(program.command, {path, "VEK_TALVO_NAMESPACE=0"}));
      isolated.push_back(runOnce(program.command, {path, "VEK_TALVO_NAMESPACE=1"}));
      deep.push_back(runOnce(program.command, {path, "VEK_TALVO_NAMESPACE=0", "VEK_TALVO_DEEPBIND=1"}));
    }
    const auto perRound = [&without](const std::vector<double> &with) {
      std::vector<double> ratios;
      for (std::size_t run = 0; run < with.size(); ++run) {
        ratios.push_back(with[run] / without[run]);
      }
      return vt_bench::median(ratios);
    };
    std::printf("%-28s %10.0f %10.0f %7.3f %10.0f %7.3f %10.0f %7.3f\n", program.label,
                vt_bench::median(without), vt_bench::median(shim), perRound(shim),
                vt_bench::median(isolated), perRound(isolated), vt_bench::median(deep), perRound(deep));
  }
  return 0;
}
