// The fast path of a stubbed call, side by side with a call of the same
// function through the PLT: a tiny function, called in a dependent chain so
// that no call can overlap the next.
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>

extern "C" int vt_tiny_direct(int x);
extern "C" int vt_tiny_stubbed(int x);

namespace {

void plt(benchmark::State &state) {
  int x = 0;
  for (auto _ : state) {
    x = vt_tiny_direct(x);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}

void stub(benchmark::State &state) {
  int x = 0;
  for (auto _ : state) {
    x = vt_tiny_stubbed(x);
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}

// Whether the function lives in the program itself, as a stub does.
bool inProgram(const void *function) {
  Dl_info in{};
  Dl_info self{};
  return dladdr(function, &in) != 0 && dladdr(reinterpret_cast<void *>(&inProgram), &self) != 0 &&
         in.dli_fbase == self.dli_fbase;
}

} // namespace

int main(int argc, char **argv) {
  if (!inProgram(reinterpret_cast<void *>(&vt_tiny_stubbed)) ||
      inProgram(reinterpret_cast<void *>(&vt_tiny_direct))) {
    std::fprintf(stderr, "the stubbed call does not go through its stub\n");
    return 1;
  }
  // Both first calls happen here, outside the timing: the stub's loads the
  // library through the loader, the PLT's binds the symbol lazily.
  if (vt_tiny_stubbed(1) != 2 || vt_tiny_direct(1) != 2) {
    std::fprintf(stderr, "the tiny functions do not answer\n");
    return 1;
  }
  for (const auto &[name, function] : {std::pair{"plt/call", plt}, std::pair{"stub/call", stub}}) {
    benchmark::RegisterBenchmark(name, function)
        ->UseRealTime()
        ->Repetitions(25)
        ->MinTime(0.2)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  vt_bench::RatioReporter reporter("stub", "plt", "per call (median)");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
