// The cost of a stub's first call, each figure the median of many fresh
// processes: a stubbed zlib function's first call (the namespace from the
// loader, the library opened, the function resolved and called) against the
// same done by hand (dlopen, or in isolation vek_talvo_stub_dlopen; dlvsym;
// the call); 8 and 64 threads, released together, each making that first
// call, against the same threads doing it by hand; and vek_talvo_stubs_load
// for libcurl's whole interface against the loader's open of libcurl alone.
// Each pair is run interleaved, and the ratio given is the median of the
// per-round ratios (beside the ratio of the medians).
//
//   vt_bench_first_call [--runs=N]       drive, in both modes, and print
//   vt_bench_first_call --child=MODE     one measurement, in microseconds
#include "child_process.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

uLong stubbed() { return crc32_z(0L, reinterpret_cast<const Bytef *>("vek"), 3); }

// In the base namespace the platform's own dlopen, as a program that
// delay-loads by hand would; isolated, the loader's entry.
uLong byHand() {
  const char *isolated = std::getenv("VEK_TALVO_NAMESPACE");
  void *zlib = isolated != nullptr && std::strcmp(isolated, "1") == 0
                   ? vek_talvo_stub_dlopen("libz.so.1")
                   : dlopen("libz.so.1", RTLD_LAZY);
  void *found = zlib != nullptr ? dlvsym(zlib, "crc32_z", "ZLIB_1.2.9") : nullptr;
  uLong (*function)(uLong, const Bytef *, z_size_t) = nullptr;
  std::memcpy(&function, &found, sizeof function);
  return function != nullptr ? function(0L, reinterpret_cast<const Bytef *>("vek"), 3) : 0;
}

pthread_barrier_t release;
uLong (*threadCall)() = nullptr;
uLong threadAnswers[64];
std::vector<pthread_t> raceIds;

void *raceOne(void *slot) {
  pthread_barrier_wait(&release);
  *static_cast<uLong *>(slot) = threadCall();
  return nullptr;
}

// The threads are made before the clock starts; it runs from their release
// to the last one's end.
void startThreads(int threads, uLong (*call)()) {
  threadCall = call;
  raceIds.resize(static_cast<std::size_t>(threads));
  pthread_barrier_init(&release, nullptr, static_cast<unsigned>(threads) + 1);
  for (int n = 0; n < threads; ++n) {
    pthread_create(&raceIds[static_cast<std::size_t>(n)], nullptr, raceOne, &threadAnswers[n]);
  }
}

// MODE: stub, by-hand, or threadsN:stub, threadsN:by-hand.
int child(const std::string &mode) {
  int threads = 0;
  std::string what = mode;
  if (std::sscanf(mode.c_str(), "threads%d:", &threads) == 1) {
    what = mode.substr(mode.find(':') + 1);
  }
  if ((what != "stub" && what != "by-hand") || threads < 0 || threads > 64) {
    return 2;
  }
  uLong (*call)() = what == "stub" ? stubbed : byHand;
  if (threads > 0) {
    startThreads(threads, call);
  }
  const auto start = Clock::now();
  uLong crc = 1;
  if (threads > 0) {
    pthread_barrier_wait(&release);
    for (pthread_t id : raceIds) {
      pthread_join(id, nullptr);
    }
    for (int n = 0; n < threads; ++n) {
      crc = threadAnswers[n] == 0 ? 0 : crc;
    }
  } else {
    crc = call();
  }
  const double micros = since(start);
  if (crc == 0) {
    std::fprintf(stderr, "%s: no answer\n", mode.c_str());
    return 1;
  }
  std::printf("%.1f\n", micros);
  return 0;
}

double runChild(const std::string &program, const std::string &mode, bool isolated) {
  double micros = 0;
  const std::string line = vt_bench::runChild({program, "--child=" + mode}, isolated);
  if (std::sscanf(line.c_str(), "%lf", &micros) != 1) {
    std::fprintf(stderr, "%s %s: no measurement\n", program.c_str(), mode.c_str());
    std::exit(1);
  }
  return micros;
}

struct Pair {
  const char *label;
  std::string program;
  const char *mode;
  const char *against;
};

} // namespace

int main(int argc, char **argv) {
  int runs = 41;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--child=", 8) == 0) {
      return child(argv[i] + 8);
    }
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(1, std::atoi(argv[i] + 7));
    }
  }
  const Pair pairs[] = {
      {"zlib: first stubbed call / by hand", argv[0], "stub", "by-hand"},
      {"zlib: 8 threads' first calls / by hand", argv[0], "threads8:stub", "threads8:by-hand"},
      {"zlib: 64 threads' first calls / by hand", argv[0], "threads64:stub", "threads64:by-hand"},
      {"curl: vek_talvo_stubs_load / loader's open", VT_CURL_LOAD_PATH, "load", "open"},
  };
  std::printf("first calls, median of %d fresh processes each, in microseconds\n\n", runs);
  std::printf("%-44s %-9s %10s %10s %7s %9s\n", "", "mode", "stubs", "by hand", "ratio",
              "per round");
  for (const Pair &pair : pairs) {
    for (const bool isolated : {false, true}) {
      std::vector<double> subject;
      std::vector<double> twin;
      // Interleaved, so that a slow spell of the machine falls on both alike.
      for (int run = 0; run < runs; ++run) {
        subject.push_back(runChild(pair.program, pair.mode, isolated));
        twin.push_back(runChild(pair.program, pair.against, isolated));
      }
      std::vector<double> ratios;
      for (std::size_t run = 0; run < subject.size(); ++run) {
        ratios.push_back(subject[run] / twin[run]);
      }
      const double a = vt_bench::median(subject);
      const double b = vt_bench::median(twin);
      std::printf("%-44s %-9s %10.1f %10.1f %7.3f %9.3f\n", pair.label,
                  isolated ? "isolated" : "base", a, b, a / b, vt_bench::median(ratios));
    }
  }
  return 0;
}
