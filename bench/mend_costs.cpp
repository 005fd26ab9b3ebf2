// What each mend of the isolated set-up costs: a build of the loader with a
// clock on each mend (loader/mend_clock.h) sets up the namespace in many
// fresh processes, and each mend's figure is the median of its times; the
// sum is the median of each process's sum, against the sharing's budget.
// Also the whole isolated first call, for scale.
//
//   vt_bench_mend_costs [--runs=N] TARGET...
//   vt_bench_mend_costs --child TARGET      one measurement
#include "child_process.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRoom = 32;

template <class Function> Function *lookUp(void *handle, const char *name) {
  void *found = handle != nullptr ? dlsym(handle, name) : nullptr;
  Function *function = nullptr;
  std::memcpy(&function, &found, sizeof found);
  return function;
}

// Prints "whole<TAB>name<TAB>us<TAB>name<TAB>us...", in microseconds.
int child(const char *target) {
  void *loader = dlopen(VT_MEND_LOADER_PATH, RTLD_NOW);
  auto *entry = lookUp<void *(const char *)>(loader, "vek_talvo_stub_dlopen");
  auto *clock = lookUp<int(const char **, double *, int)>(loader, "vek_talvo_mend_clock");
  if (entry == nullptr || clock == nullptr) {
    std::fprintf(stderr, "%s: not the loader with the mends' clock\n", VT_MEND_LOADER_PATH);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  void *handle = entry(target);
  const auto stop = std::chrono::steady_clock::now();
  const char *names[kRoom];
  double figures[kRoom];
  const int count = clock(names, figures, kRoom);
  if (handle == nullptr || count == 0) {
    std::fprintf(stderr, "%s: no measurement\n", target);
    return 1;
  }
  std::printf("%.1f", std::chrono::duration<double, std::micro>(stop - start).count());
  for (int i = 0; i < count; ++i) {
    std::printf("\t%s\t%.1f", names[i], figures[i]);
  }
  std::printf("\n");
  return 0;
}

struct Figures {
  std::vector<double> whole;
  std::vector<double> sum;
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> mends;
};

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
  std::vector<Figures> all(targets.size());
  // Interleaved, so that the machine's load falls on every target alike.
  for (int run = 0; run < runs; ++run) {
    for (std::size_t t = 0; t < targets.size(); ++t) {
      std::istringstream line(vt_bench::runChild({argv[0], "--child", targets[t]}, true));
      Figures &f = all[t];
      std::string field;
      std::getline(line, field, '\t');
      f.whole.push_back(std::atof(field.c_str()));
      double sum = 0;
      for (std::string name; std::getline(line, name, '\t') && std::getline(line, field, '\t');) {
        if (!name.empty() && name.back() == '\n') {
          name.pop_back();
        }
        if (f.mends.count(name) == 0) {
          f.order.push_back(name);
        }
        const double us = std::atof(field.c_str());
        f.mends[name].push_back(us);
        sum += us;
      }
      f.sum.push_back(sum);
    }
  }
  std::printf("isolated set-up, each mend timed, median of %d fresh processes, in microseconds\n",
              runs);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    Figures &f = all[t];
    std::printf("\n%s: whole isolated first call %.1f\n", targets[t], vt_bench::median(f.whole));
    for (const std::string &name : f.order) {
      std::printf("  %-36s %8.1f\n", name.c_str(), vt_bench::median(f.mends[name]));
    }
    std::printf("  %-36s %8.1f   (goal <= 300)\n", "all mends", vt_bench::median(f.sum));
  }
  return 0;
}
