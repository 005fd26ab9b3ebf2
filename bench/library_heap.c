/* A library that allocates and frees, for the cost per call of the shared
   heap: in isolation its malloc and free reach the program's through the
   seed's jumps. */
#include <stdlib.h>

__attribute__((visibility("default"))) void vt_heap_churn(int pairs) {
  for (int i = 0; i < pairs; ++i) {
    void *block = malloc(32 + (size_t)(i & 7) * 16);
    __asm__ volatile("" : : "r"(block) : "memory");
    free(block);
  }
}
