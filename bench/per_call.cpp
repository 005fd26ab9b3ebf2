// The cost of one call after the set-up, side by side with the platform's
// own reopen of the same loaded object, at 1, 4 and 16 threads.
//
// The loader serves one path per process, so each run measures one mode
// (VEK_TALVO_NAMESPACE) and one path length (argument --length=20|200); the
// bench target runs all four. A path of the asked length is made by copying
// the target under a padded directory.
#include "ratio_reporter.h"
#include "vek_talvo_loader.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kFlags = RTLD_NOW | RTLD_NODELETE;

std::string targetPath;
Lmid_t lmid = LM_ID_BASE;
bool isolated = false;

// A copy of the target at a path of exactly the given length, padded in
// its file name.
std::string pathOfLength(const std::string &target, std::size_t length) {
  char pattern[] = "/tmp/vtbXXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::size_t fixed = dir.size() + std::strlen("/.so");
  if (length <= fixed || length - fixed > 250) {
    std::fprintf(stderr, "cannot make a path of %zu bytes\n", length);
    std::exit(2);
  }
  const std::string path = dir + "/" + std::string(length - fixed, 'p') + ".so";
  fs::copy_file(target, path, fs::copy_options::overwrite_existing);
  return path;
}

void loaderReopen(benchmark::State &state) {
  for (auto _ : state) {
    void *handle = vek_talvo_stub_dlopen(targetPath.c_str());
    benchmark::DoNotOptimize(handle);
    dlclose(handle);
  }
  state.SetItemsProcessed(state.iterations());
}

void bareReopen(benchmark::State &state) {
  for (auto _ : state) {
    void *handle = isolated ? dlmopen(lmid, targetPath.c_str(), kFlags)
                            : dlopen(targetPath.c_str(), kFlags);
    benchmark::DoNotOptimize(handle);
    dlclose(handle);
  }
  state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char **argv) {
  std::size_t length = 20;
  std::string target = "/lib/x86_64-linux-gnu/libz.so.1";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--length=", 9) == 0) {
      length = std::stoul(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--target=", 9) == 0) {
      target = argv[i] + 9;
    }
  }
  targetPath = pathOfLength(target, length);
  void *first = vek_talvo_stub_dlopen(targetPath.c_str());
  if (first == nullptr || dlinfo(first, RTLD_DI_LMID, &lmid) != 0) {
    std::fprintf(stderr, "the set-up failed for %s\n", targetPath.c_str());
    return 1;
  }
  isolated = lmid != LM_ID_BASE;
  std::printf("mode %s, path of %zu bytes\n", isolated ? "isolated" : "base", targetPath.size());

  const std::string suffix = (isolated ? "isolated/" : "base/") + std::to_string(length);
  for (const char *kind : {"loader", "bare"}) {
    auto *function = std::strcmp(kind, "loader") == 0 ? loaderReopen : bareReopen;
    benchmark::RegisterBenchmark((std::string(kind) + "/" + suffix).c_str(), function)
        ->Threads(1)
        ->Threads(4)
        ->Threads(16)
        ->UseRealTime()
        ->Repetitions(15)
        ->MinTime(0.2)
        ->ReportAggregatesOnly(true);
  }
  benchmark::Initialize(&argc, argv);
  vt_bench::RatioReporter reporter("loader", "bare", "per call (median)");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(fs::path(targetPath).parent_path());
  return 0;
}
