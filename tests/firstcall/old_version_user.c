/* A program linked against the probe library the ordinary way, that binds
   both versions of vt_probe_version: VT_1 by name, VT_2 as the default. */
#include <stdio.h>

int vt_probe_version(void);
int vt_probe_version_1(void);
__asm__(".symver vt_probe_version_1, vt_probe_version@VT_1");

int main(void) {
  printf("VT_1 -> %d\nVT_2 -> %d\n", vt_probe_version_1(), vt_probe_version());
  return 0;
}
