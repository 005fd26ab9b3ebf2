// The cost at the set-up of what an isolated namespace shares with the
// program, apart from the rest of the set-up: each figure the median of many
// fresh processes, whose loader calls a preloaded clock (step_clock.c)
// notes. Also the whole isolated first call, for scale.
//
//   vt_bench_sharing_setup [--runs=N] TARGET...
//   vt_bench_sharing_setup --child TARGET      one measurement
#include "child_process.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSteps = 6;
const char *const kStepNames[kSteps] = {"seed", "streams", "locks", "slots", "exit", "family"};

// Prints "whole seed streams locks slots exit family", in microseconds.
int child(const char *target) {
  const auto start = std::chrono::steady_clock::now();
  void *handle = vek_talvo_stub_dlopen(target);
  const auto stop = std::chrono::steady_clock::now();
  void *found = dlsym(RTLD_DEFAULT, "vt_step_clock_figures");
  int (*figuresOf)(double *) = nullptr;
  std::memcpy(&figuresOf, &found, sizeof found);
  double figures[kSteps] = {};
  if (handle == nullptr || figuresOf == nullptr || figuresOf(figures) == 0) {
    std::fprintf(stderr, "%s: no measurement\n", target);
    return 1;
  }
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n",
              std::chrono::duration<double, std::micro>(stop - start).count(), figures[0],
              figures[1], figures[2], figures[3], figures[4], figures[5]);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  int runs = 41;
  std::vector<const char *> targets;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc) {
      return child(argv[i + 1]);
    }
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else {
      targets.push_back(argv[i]);
    }
  }
  if (targets.empty()) {
    targets = {"libz.so.1"};
  }
  // The children get the clock; this process does not.
  setenv("LD_PRELOAD", VT_STEP_CLOCK_PATH, 1);
  std::printf("isolated set-up, median of %d fresh processes each, in microseconds\n\n", runs);
  std::printf("%-14s %10s %8s %8s %8s %8s %8s %8s %10s %10s\n", "target", "whole", kStepNames[0],
              kStepNames[1], kStepNames[2], kStepNames[3], kStepNames[4], kStepNames[5], "shared",
              "goal");
  for (const char *target : targets) {
    std::vector<std::vector<double>> columns(kSteps + 1);
    for (int run = 0; run < runs; ++run) {
      const std::string line = vt_bench::runChild({argv[0], "--child", target}, true);
      double v[kSteps + 1];
      if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                      &v[4], &v[5], &v[6]) != 7) {
        std::fprintf(stderr, "%s: no measurement\n", target);
        return 1;
      }
      for (int c = 0; c <= kSteps; ++c) {
        columns[static_cast<std::size_t>(c)].push_back(v[c]);
      }
    }
    double m[kSteps + 1];
    for (int c = 0; c <= kSteps; ++c) {
      m[c] = vt_bench::median(columns[static_cast<std::size_t>(c)]);
    }
    // What these mends add: the seed, the stream locks, the slots, the exit's
    // hand-over and the family's pass (the streams and the locale were shared
    // before).
    std::printf("%-14s %10.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %10.1f %10s\n", target, m[0],
                m[1], m[2], m[3], m[4], m[5], m[6], m[1] + m[3] + m[4] + m[5] + m[6], "<= 300");
  }
  std::printf("\nshared: seed + locks + slots + exit + family, what sharing the program's state "
              "adds\n");
  return 0;
}
