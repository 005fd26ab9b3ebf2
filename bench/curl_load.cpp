// One measurement for vt_bench_first_call: vek_talvo_stubs_load for the
// whole of libcurl's stubbed interface (--child=load), or the loader's open
// of libcurl alone (--child=open), in microseconds.
#include "vek_talvo_loader.h"
#include "vek_talvo_stubs.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  // A stub set is linked in only when one of its functions is used.
  if (argc > 2) {
    std::puts(curl_version());
  }
  const bool load = argc == 2 && std::strcmp(argv[1], "--child=load") == 0;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = load ? vek_talvo_stubs_load() == 0 : vek_talvo_stub_dlopen("libcurl.so.4") != nullptr;
  const auto stop = std::chrono::steady_clock::now();
  if (!ok) {
    std::fprintf(stderr, "libcurl did not load\n");
    return 1;
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::micro>(stop - start).count());
  return 0;
}
