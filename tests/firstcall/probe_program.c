/* Makes first calls through the register probe's stubs and says whether
   every register arrived as the caller loaded it. Each argument is a step;
   each step prints one line.

     kind:xsavec | kind:xsave | kind:fxsave
                     the resolver is to save the vector state so (before
                     any first call; a kind the CPU lacks is not taken)
     sse | avx | avx512
                     a first call with every argument register loaded, the
                     vector ones at that width, over a stack left dirty
     shape           the kind the resolver took, and whether its save area
                     is the size of what that kind writes for the
                     components it saves
     load            vek_talvo_stubs_load()
     every           a call of every stub (those of vectors the CPU has)
     lookups         how many functions the run-time part has looked up
                     since the last such step (its dlsym and dlvsym calls,
                     wrapped at link time)
     version         vt_probe_version()
     mxcsr           the floating-point mode that vt_probe_mxcsr runs in,
                     and the caller's after it */
#define _GNU_SOURCE
#include "probe.h"
#include "vek_talvo_stubs.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>

/* The resolver's knob for tests: in, the kind to use; out, the shape it
   learnt (the area's size << 2 | kind). */
__attribute__((visibility("hidden"))) unsigned vek_talvo_stubs_test_save_shape;

enum { kFxsave = 1, kXsave = 2, kXsavec = 3 };
static const char *const kindNames[] = {"none", "fxsave", "xsave", "xsavec"};

/* --- lookups, counted ------------------------------------------------------ */

static int lookups;
void *__real_dlsym(void *handle, const char *name);
void *__real_dlvsym(void *handle, const char *name, const char *version);
void *__wrap_dlsym(void *handle, const char *name) {
  __atomic_add_fetch(&lookups, 1, __ATOMIC_RELAXED);
  return __real_dlsym(handle, name);
}
void *__wrap_dlvsym(void *handle, const char *name, const char *version) {
  __atomic_add_fetch(&lookups, 1, __ATOMIC_RELAXED);
  return __real_dlvsym(handle, name, version);
}

/* --- the register probe ---------------------------------------------------- */

static const char *const integerNames[8] = {"rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "r10"};

/* Leaves the stack below the caller full of ones, so that a save area the
   resolver does not fill as it must holds garbage, not the zeros of fresh
   pages. */
__attribute__((noinline)) static void dirtyTheStack(void) {
  unsigned char below[32768];
  memset(below, 0xff, sizeof below);
  __asm__ volatile("" : : "r"(below) : "memory");
}

static void probe(const char *step, void (*call)(const struct vt_probe_registers *), int width) {
  struct vt_probe_registers values;
  for (int r = 0; r < 8; ++r) {
    values.integer[r] = 0x0102030405060708ull * (uint64_t)(r + 1) ^ 0x8000000000000000ull;
    for (int b = 0; b < 64; ++b) {
      values.vector[r][b] = (uint8_t)(r * 64 + b + 1);
    }
  }
  dirtyTheStack();
  call(&values);
  const struct vt_probe_registers *arrived = vt_probe_arrived();
  char text[2048] = "";
  size_t used = 0;
  for (int r = 0; r < 8; ++r) {
    if (arrived->integer[r] != values.integer[r]) {
      used += (size_t)snprintf(text + used, sizeof text - used, "%s%s %#llx, not %#llx",
                               used ? "; " : "", integerNames[r],
                               (unsigned long long)arrived->integer[r],
                               (unsigned long long)values.integer[r]);
    }
  }
  static const char *const vectorNames[] = {"", "upper half of ", "upper half of "};
  for (int r = 0; r < 8; ++r) {
    for (int part = 0, from = 0, to = 16; to <= width; ++part, from = to, to *= 2) {
      if (memcmp(arrived->vector[r] + from, values.vector[r] + from, (size_t)(to - from)) != 0) {
        used += (size_t)snprintf(text + used, sizeof text - used, "%s%s%s%d differs",
                                 used ? "; " : "", vectorNames[part],
                                 part == 0   ? "xmm"
                                 : part == 1 ? "ymm"
                                             : "zmm",
                                 r);
      }
    }
  }
  printf("%s -> %s\n", step, used ? text : "every register as the caller loaded it");
}

/* --- the save area's size ---------------------------------------------------- */

/* Puts every argument component in use (SETUP gives its registers ones),
   so that the kind's instruction writes each of them in full, then puts
   the registers back at rest (REST). */
#define SAVE_IN_USE(setup, rest)                                                                   \
  __asm__ volatile(setup "movl $0xe6, %%eax\n\t" /* the argument components */                     \
                         "xorl %%edx, %%edx\n\t"                                                   \
                         "cmpl $3, %1\n\t"                                                         \
                         "jne 1f\n\t"                                                              \
                         "xsavec (%0)\n\t"                                                         \
                         "jmp 2f\n"                                                                \
                         "1:\txsave (%0)\n"                                                        \
                         "2:\t" rest                                                               \
                   :                                                                               \
                   : "r"(area), "r"(kind)                                                          \
                   : "eax", "edx", "xmm15", "memory")

static void saveInUse(unsigned char *area, int kind) {
  if (__builtin_cpu_supports("avx512f")) {
    SAVE_IN_USE("vpternlogd $0xff, %%zmm31, %%zmm31, %%zmm31\n\t"
                "vpternlogd $0xff, %%zmm15, %%zmm15, %%zmm15\n\t"
                "kxnorw %%k7, %%k7, %%k7\n\t",
                "vpxord %%zmm31, %%zmm31, %%zmm31\n\tvzeroupper");
  } else if (__builtin_cpu_supports("avx")) {
    SAVE_IN_USE("vcmpps $0xf, %%ymm15, %%ymm15, %%ymm15\n\t", "vzeroupper");
  } else {
    SAVE_IN_USE("pcmpeqd %%xmm15, %%xmm15\n\t", "pxor %%xmm15, %%xmm15");
  }
}

/* The bytes the kind's instruction writes for the argument components: the
   legacy area and the header (576) and whatever it writes past them. */
static unsigned writtenSize(int kind) {
  if (kind == kFxsave) {
    return 512;
  }
  static unsigned char area[16384] __attribute__((aligned(64)));
  memset(area, 0xa5, sizeof area);
  memset(area + 512, 0, 64);
  saveInUse(area, kind);
  unsigned size = sizeof area;
  while (size > 0 && area[size - 1] == 0xa5) {
    --size;
  }
  return size < 576 ? 576 : size;
}

static void shape(void) {
  const unsigned learnt = vek_talvo_stubs_test_save_shape;
  const int kind = (int)(learnt & 3);
  const unsigned size = learnt >> 2;
  if (kind == 0) {
    printf("shape -> none learnt\n");
    return;
  }
  const unsigned written = writtenSize(kind);
  if (size == written) {
    printf("shape -> %s, sized to what it saves\n", kindNames[kind]);
  } else {
    printf("shape -> %s, %u bytes for %u written\n", kindNames[kind], size, written);
  }
}

/* --- the floating-point mode ---------------------------------------------------- */

static const char *modeName(unsigned mxcsr) {
  switch (mxcsr & 0x8040u) {
  case 0:
    return "the default mode";
  case 0x8040u:
    return "flush-to-zero and denormals-are-zero";
  default:
    return "a mode of one of the two";
  }
}

/* --- steps ------------------------------------------------------------------- */

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  for (int i = 1; i < argc; ++i) {
    const char *step = argv[i];
    if (strncmp(step, "kind:", 5) == 0) {
      unsigned kind = 0;
      for (unsigned k = 1; k < 4; ++k) {
        kind = strcmp(step + 5, kindNames[k]) == 0 ? k : kind;
      }
      vek_talvo_stubs_test_save_shape = kind;
      printf("%s -> %s\n", step, kind != 0 ? "asked" : "unknown");
    } else if (strcmp(step, "sse") == 0) {
      probe(step, vt_probe_call_sse, 16);
    } else if (strcmp(step, "avx") == 0) {
      probe(step, vt_probe_call_avx, 32);
    } else if (strcmp(step, "avx512") == 0) {
      probe(step, vt_probe_call_avx512, 64);
    } else if (strcmp(step, "shape") == 0) {
      shape();
    } else if (strcmp(step, "load") == 0) {
      const int result = vek_talvo_stubs_load();
      printf("load -> %d\n", result);
    } else if (strcmp(step, "every") == 0) {
      struct vt_probe_registers values;
      memset(&values, 0, sizeof values);
      vt_probe_call_sse(&values);
      if (__builtin_cpu_supports("avx")) {
        vt_probe_call_avx(&values);
      }
      if (__builtin_cpu_supports("avx512f")) {
        vt_probe_call_avx512(&values);
      }
      (void)vt_probe_version();
      (void)vt_probe_arrived();
      printf("every -> called\n");
    } else if (strcmp(step, "lookups") == 0) {
      static int counted;
      const int now = __atomic_load_n(&lookups, __ATOMIC_RELAXED);
      printf("lookups -> %d\n", now - counted);
      counted = now;
    } else if (strcmp(step, "mxcsr") == 0) {
      const unsigned callee = vt_probe_mxcsr();
      printf("mxcsr -> the function runs in %s, the caller goes on in %s\n", modeName(callee),
             modeName(_mm_getcsr()));
    } else if (strcmp(step, "version") == 0) {
      printf("version -> %d\n", vt_probe_version());
    } else {
      fprintf(stderr, "unknown step: %s\n", step);
      return 2;
    }
  }
  return 0;
}
