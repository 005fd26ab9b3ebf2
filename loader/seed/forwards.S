/* The seed's forwarding exports. Each one jumps to the program's function in
   its slot of the table and leaves every register as its caller set it:
   the arguments (rdi, rsi, rdx, rcx, r8, r9, the vector registers and
   the stack) reach the program's function untouched, and rax, r10 and r11,
   which no argument of these functions uses, are not touched either. The
   return address on the stack is the caller's, so the program's function
   returns straight to it. Written as jumps rather than C tail calls, which
   would need each function's prototype and would be calls with frames of
   their own in an unoptimised build: these cannot depend on the compiler. */
#include "seed_forwards.h"

        .section .note.GNU-stack, "", @progbits
        .text

        .set vt_slot, 0

.macro forward name
        .globl \name
        .type \name, @function
        .p2align 4
\name:
        .cfi_startproc
        endbr64
        /* rsp: unchanged, so the frame is the caller's; a tail jump. */
        jmp *vt_seed_slots + 8 * vt_slot(%rip)
        .cfi_endproc
        .size \name, . - \name
        .set vt_slot, vt_slot + 1
.endm

#define VT_FORWARD(name) forward name;
VEK_TALVO_SEED_FORWARDS(VT_FORWARD)
