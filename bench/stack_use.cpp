// The stack a first call uses, against the loader's entry alone: each is
// made on a thread of its own, on a stack painted beforehand, and the depth
// that the paint no longer reaches is the figure. One fresh process each,
// in both modes; the thread's own start (an empty thread) is subtracted.
//
//   vt_bench_stack_use                   drive, in both modes, and print
//   vt_bench_stack_use --child=WHAT      one measurement, in bytes
#include "child_process.h"
#include "vek_talvo_loader.h"

#include <pthread.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kStack = 256 * 1024;
constexpr unsigned char kPaint = 0xa5;

void *entryAlone(void *) { return vek_talvo_stub_dlopen("libz.so.1"); }
void *stubFirstCall(void *) {
  static uLong crc;
  crc = crc32_z(0L, reinterpret_cast<const Bytef *>("vek"), 3);
  return &crc;
}
void *nothing(void *) { return nullptr; }

int child(const std::string &what) {
  void *(*body)(void *) = what == "entry" ? entryAlone : what == "stub" ? stubFirstCall : nothing;
  auto *stack = static_cast<unsigned char *>(
      mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (stack == MAP_FAILED) {
    return 1;
  }
  std::memset(stack, kPaint, kStack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kStack);
  pthread_t id;
  void *result = nullptr;
  if (pthread_create(&id, &attributes, body, nullptr) != 0 || pthread_join(id, &result) != 0 ||
      (body != nothing && result == nullptr)) {
    std::fprintf(stderr, "%s: failed\n", what.c_str());
    return 1;
  }
  std::size_t untouched = 0;
  while (untouched < kStack && stack[untouched] == kPaint) {
    ++untouched;
  }
  std::printf("%zu\n", kStack - untouched);
  return 0;
}

double measure(const char *program, const char *what, bool isolated) {
  double bytes = 0;
  const std::string line = vt_bench::runChild({program, std::string("--child=") + what}, isolated);
  if (std::sscanf(line.c_str(), "%lf", &bytes) != 1) {
    std::fprintf(stderr, "%s: no measurement\n", what);
    std::exit(1);
  }
  return bytes;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strncmp(argv[1], "--child=", 8) == 0) {
    return child(argv[1] + 8);
  }
  std::printf("stack used on a thread of its own, in bytes (the thread's own start subtracted)\n\n");
  std::printf("%-9s %12s %14s %10s\n", "mode", "entry alone", "stub's first", "more");
  for (const bool isolated : {false, true}) {
    const double start = measure(argv[0], "nothing", isolated);
    const double entry = measure(argv[0], "entry", isolated) - start;
    const double stub = measure(argv[0], "stub", isolated) - start;
    std::printf("%-9s %12.0f %14.0f %+10.0f\n", isolated ? "isolated" : "base", entry, stub, stub - entry);
  }
  return 0;
}
