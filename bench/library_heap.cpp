// The cost per call of the shared heap: a library's malloc and free pairs,
// timed through the loader's handle. Run once in each mode: in isolation the
// pairs go through the seed's jumps to the program's allocator, in the base
// namespace straight to it through the PLT.
#include "vek_talvo_loader.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPairs = 1000;

void (*churn)(int) = nullptr;

void BM_LibraryMallocFreePairs(benchmark::State &state) {
  for (auto _ : state) {
    churn(kPairs);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_LibraryMallocFreePairs)->Repetitions(15)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv) {
  void *library = vek_talvo_stub_dlopen(VT_LIBRARY_HEAP_PATH);
  void *found = library != nullptr ? dlsym(library, "vt_heap_churn") : nullptr;
  if (found == nullptr) {
    std::fprintf(stderr, "%s: not loaded\n", VT_LIBRARY_HEAP_PATH);
    return 1;
  }
  std::memcpy(&churn, &found, sizeof found);
  const char *mode = std::getenv("VEK_TALVO_NAMESPACE");
  std::printf("library malloc+free pairs, %s\n",
              mode != nullptr && std::strcmp(mode, "1") == 0 ? "isolated" : "base namespace");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
