/* The register probe: a library whose functions record every register that
   can carry an argument exactly as it arrives, and the program's side, which
   loads them all with known values and calls through a stub. Both written in
   assembler, so that nothing a compiler does stands between the caller's
   registers and the callee's. */
#ifndef VT_PROBE_H
#define VT_PROBE_H

#include <stdint.h>

/* What a caller loads, and what a recorder saw: one layout for both. */
struct vt_probe_registers {
  uint64_t integer[8];   /* rdi rsi rdx rcx r8 r9 rax r10 */
  uint8_t vector[8][64]; /* zmm0 to zmm7; xmm in the first 16 bytes, ymm in 32 */
};

/* The library (probe_library.S): each records the integer registers and the
   vector registers at its width, then returns. */
void vt_probe_sse(void);
void vt_probe_avx(void);
void vt_probe_avx512(void);
/* What the last recorder saw. */
const struct vt_probe_registers *vt_probe_arrived(void);
/* VT_1 answers 1 and VT_2 2 (the default); in the newer build of the
   library VT_3 answers 3 and is the default. */
int vt_probe_version(void);
/* The floating-point mode (MXCSR) that a function of the library runs in;
   with VT_PROBE_FAST_MATH set, the library's constructor sets flush to zero
   and denormals are zero (probe_fast_math.c). */
unsigned vt_probe_mxcsr(void);

/* The program's side (probe_caller.S): load every register from the values
   at the width named, then call that recorder's stub. */
void vt_probe_call_sse(const struct vt_probe_registers *values);
void vt_probe_call_avx(const struct vt_probe_registers *values);
void vt_probe_call_avx512(const struct vt_probe_registers *values);

#endif
