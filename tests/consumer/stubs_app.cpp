// Calls zlib as its header declares it; the stubs load it on first use.
#include <zlib.h>

#include <cstdio>

int main() {
  const unsigned char text[] = "vek talvo";
  std::printf("stubs consumer: zlib %s, crc32 %08lx\n", zlibVersion(),
              crc32(0L, text, sizeof text - 1));
  return 0;
}
