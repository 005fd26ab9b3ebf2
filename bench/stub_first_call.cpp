// The cost of a stub's first call, each figure the median of many fresh
// processes: a stubbed zlib function's first call (the namespace from the
// loader, the library opened, the function resolved and called) against the
// same done by hand (dlopen, or in isolation vek_talvo_stub_dlopen; dlvsym;
// the call); and vek_talvo_stubs_load for
// libcurl's whole interface against the loader's open of libcurl alone.
//
//   vt_bench_first_call [--runs=N]       drive, in both modes, and print
//   vt_bench_first_call --child=MODE     one measurement, in microseconds
#include "child_process.h"
#include "vek_talvo_loader.h"

#include <dlfcn.h>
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

int child(const std::string &mode) {
  const auto start = Clock::now();
  uLong crc = 0;
  if (mode == "stub") {
    crc = crc32_z(0L, reinterpret_cast<const Bytef *>("vek"), 3);
  } else if (mode == "by-hand") {
    // In the base namespace the platform's own dlopen, as a program that
    // delay-loads by hand would; isolated, the loader's entry.
    const char *isolated = std::getenv("VEK_TALVO_NAMESPACE");
    void *zlib = isolated != nullptr && std::strcmp(isolated, "1") == 0
                     ? vek_talvo_stub_dlopen("libz.so.1")
                     : dlopen("libz.so.1", RTLD_LAZY);
    void *found = zlib != nullptr ? dlvsym(zlib, "crc32_z", "ZLIB_1.2.9") : nullptr;
    uLong (*function)(uLong, const Bytef *, z_size_t) = nullptr;
    std::memcpy(&function, &found, sizeof function);
    crc = function != nullptr ? function(0L, reinterpret_cast<const Bytef *>("vek"), 3) : 0;
  } else {
    return 2;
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
      {"curl: vek_talvo_stubs_load / loader's open", VT_CURL_LOAD_PATH, "load", "open"},
  };
  std::printf("first calls, median of %d fresh processes each, in microseconds\n\n", runs);
  std::printf("%-44s %-9s %10s %10s %7s\n", "", "mode", "stubs", "by hand", "ratio");
  for (const Pair &pair : pairs) {
    for (const bool isolated : {false, true}) {
      std::vector<double> subject;
      std::vector<double> twin;
      // Interleaved, so that a slow spell of the machine falls on both alike.
      for (int run = 0; run < runs; ++run) {
        subject.push_back(runChild(pair.program, pair.mode, isolated));
        twin.push_back(runChild(pair.program, pair.against, isolated));
      }
      const double a = vt_bench::median(subject);
      const double b = vt_bench::median(twin);
      std::printf("%-44s %-9s %10.1f %10.1f %7.3f\n", pair.label, isolated ? "isolated" : "base", a,
                  b, a / b);
    }
  }
  return 0;
}
