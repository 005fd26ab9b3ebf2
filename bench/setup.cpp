// The cost of the set-up, each figure the median of many fresh processes:
// the loader's first call in the base namespace against a bare first
// dlopen, and isolated against a bare dlmopen(LM_ID_NEWLM) and against the
// floor (a tiny C object opened into a new namespace and the target opened
// beside it), and against the floor of this design's own steps: a tiny
// object in the seed's place, the program's C library opened by its path, a
// second tiny object in the place of the loader's copy, then the target,
// with no table filled and nothing mended. Also the footprint: the objects the loader adds
// to the isolated namespace, and the loader's file size.
//
//   vt_bench_setup [--runs=N] TARGET...        drive, and print the table
//   vt_bench_setup --child=MODE TARGET         one measurement, in microseconds
#include "child_process.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFlags = RTLD_NOW | RTLD_NODELETE;

int objectsInNamespaceOf(void *handle) {
  link_map *map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
    return -1;
  }
  while (map->l_prev != nullptr) {
    map = map->l_prev;
  }
  int count = 0;
  for (; map != nullptr; map = map->l_next) {
    ++count;
  }
  return count;
}

// Prints "microseconds objects" for one measurement.
int child(const std::string &mode, const char *target) {
  using Clock = std::chrono::steady_clock;
  void *handle = nullptr;
  // Found before the clock starts (as the loader finds it, by an address
  // in it), and only for the design's floor: the other figures' processes
  // do nothing more than they did.
  Dl_info cLibrary{};
  if (mode == "design" && dladdr(reinterpret_cast<void *>(&dlmopen), &cLibrary) == 0) {
    return 1;
  }
  const char *cLibraryPath = cLibrary.dli_fname;
  const auto start = Clock::now();
  if (mode == "loader") {
    handle = vek_talvo_stub_dlopen(target);
  } else if (mode == "dlopen") {
    handle = dlopen(target, RTLD_NOW);
  } else if (mode == "dlmopen") {
    handle = dlmopen(LM_ID_NEWLM, target, RTLD_NOW);
  } else if (mode == "floor") {
    void *floor = dlmopen(LM_ID_NEWLM, VT_FLOOR_PATH, kFlags);
    Lmid_t lmid = 0;
    if (floor != nullptr && dlinfo(floor, RTLD_DI_LMID, &lmid) == 0) {
      handle = dlmopen(lmid, target, kFlags);
    }
  } else if (mode == "design") {
    void *seed = dlmopen(LM_ID_NEWLM, VT_FLOOR_PATH, kFlags);
    Lmid_t lmid = 0;
    if (seed != nullptr && dlinfo(seed, RTLD_DI_LMID, &lmid) == 0 &&
        dlmopen(lmid, cLibraryPath, kFlags) != nullptr &&
        dlmopen(lmid, VT_FLOOR_COPY_PATH, RTLD_LAZY | RTLD_NODELETE) != nullptr) {
      handle = dlmopen(lmid, target, kFlags);
    }
  }
  const auto stop = Clock::now();
  if (handle == nullptr) {
    std::fprintf(stderr, "%s: %s failed\n", mode.c_str(), target);
    return 1;
  }
  std::printf("%.1f %d\n", std::chrono::duration<double, std::micro>(stop - start).count(),
              objectsInNamespaceOf(handle));
  return 0;
}

struct Sample {
  double micros = 0;
  int objects = 0;
};

Sample runChild(const char *self, const char *mode, const char *target, bool isolated) {
  const std::string line =
      vt_bench::runChild({self, std::string("--child=") + mode, target}, isolated);
  Sample sample;
  if (std::sscanf(line.c_str(), "%lf %d", &sample.micros, &sample.objects) != 2) {
    std::fprintf(stderr, "%s %s: no measurement\n", mode, target);
    std::exit(1);
  }
  return sample;
}

struct Config {
  const char *label;
  const char *mode;
  bool isolated;
};

const Config kConfigs[] = {
    {"loader, base", "loader", false},
    {"bare dlopen", "dlopen", false},
    {"loader, isolated", "loader", true},
    {"bare dlmopen", "dlmopen", false},
    {"floor", "floor", false},
    {"design", "design", false},
};

off_t loaderFileSize() {
  Dl_info info{};
  struct stat st {};
  if (dladdr(reinterpret_cast<void *>(&vek_talvo_stub_dlopen), &info) == 0 ||
      stat(info.dli_fname, &st) != 0) {
    return -1;
  }
  return st.st_size;
}

} // namespace

int main(int argc, char **argv) {
  int runs = 41;
  std::vector<const char *> targets;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--child=", 8) == 0 && i + 1 < argc) {
      return child(argv[i] + 8, argv[i + 1]);
    }
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    } else {
      targets.push_back(argv[i]);
    }
  }
  if (targets.empty()) {
    targets = {"libz.so.1", "libxml2.so.2"};
  }
  const std::size_t n = std::size(kConfigs);
  std::printf("set-up, median of %d fresh processes each, in microseconds\n\n", runs);
  std::printf("%-14s %10s %10s %7s   %10s %10s %10s %8s %8s   %10s %8s %8s   %s\n", "target",
              "loader", "dlopen", "ratio", "isolated", "dlmopen", "floor", "/dlmopen", "/floor",
              "design", "/design", "d/floor", "objects +");
  for (const char *target : targets) {
    std::vector<std::vector<double>> micros(n);
    std::vector<int> objects(n);
    // The ratios of each round, of which the medians are given.
    std::vector<double> base, bare, fair, design, designOverFloor;
    // Interleaved, so that a slow spell of the machine falls on all alike.
    for (int run = 0; run < runs; ++run) {
      double round[std::size(kConfigs)];
      for (std::size_t c = 0; c < n; ++c) {
        const Sample s = runChild(argv[0], kConfigs[c].mode, target, kConfigs[c].isolated);
        micros[c].push_back(s.micros);
        round[c] = s.micros;
        objects[c] = s.objects;
      }
      base.push_back(round[0] / round[1]);
      bare.push_back(round[2] / round[3]);
      fair.push_back(round[2] / round[4]);
      design.push_back(round[2] / round[5]);
      designOverFloor.push_back(round[5] / round[4]);
    }
    double m[std::size(kConfigs)];
    for (std::size_t c = 0; c < n; ++c) {
      m[c] = vt_bench::median(micros[c]);
    }
    std::printf("%-14s %10.1f %10.1f %7.3f   %10.1f %10.1f %10.1f %8.3f %8.3f   %10.1f %8.3f %8.3f   "
                "%d\n",
                target, m[0], m[1], vt_bench::median(base), m[2], m[3], m[4],
                vt_bench::median(bare), vt_bench::median(fair), m[5], vt_bench::median(design),
                vt_bench::median(designOverFloor), objects[2] - objects[3]);
  }
  std::printf("\nratios: the median of each round's ratio\n");
  std::printf("design: the floor of this design's steps (a tiny object for the seed, the C library\n"
              "by its path, a tiny object for the loader's copy, the target); d/floor: it over the floor\n");
  std::printf("objects +: objects in the isolated namespace beyond the target's own closure\n");
  std::printf("loader file size: %lld bytes\n", static_cast<long long>(loaderFileSize()));
  return 0;
}
