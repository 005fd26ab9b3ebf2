/* The seed's forwarding exports on aarch64 (forwards.S is x86-64's). Each
   one branches to the program's function in its slot of the table and
   leaves every register as its caller set it but x16, which a call may
   change on its way (a veneer or a PLT entry does): the arguments (x0-x7,
   x8, q0-q7 and the stack) reach the program's function untouched. x30 is
   the caller's return address, so the program's function returns straight
   to it. */
#include "seed_forwards.h"

        .section .note.GNU-stack, "", %progbits
        .text

        .set vt_slot, 0

.macro forward name
        .globl \name
        .type \name, %function
        .p2align 4
\name:
        .cfi_startproc
        bti     c
        /* sp and x30 unchanged, so the frame is the caller's; a tail branch
           through x16, which the target's landing pad accepts. */
        adrp    x16, vt_seed_slots + 8 * vt_slot
        ldr     x16, [x16, :lo12:vt_seed_slots + 8 * vt_slot]
        br      x16
        .cfi_endproc
        .size \name, . - \name
        .set vt_slot, vt_slot + 1
.endm

#define VT_FORWARD(name) forward name;
VEK_TALVO_SEED_FORWARDS(VT_FORWARD)
