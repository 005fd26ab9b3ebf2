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

/* dlopen and dlmopen: the loader first says how (vt_seed_plan_open), then
   the call goes on either by a branch to the namespace C library's own
   function with x30 the caller's return address again, so that glibc finds
   the caller's namespace and search path by it, or to the seed's C that
   opens and then shares (vt_seed_d*open_shared). The plan's mode comes
   back in x0, its choice in x1. */
        .set vt_dlopen_slot, 8 * vt_slot
        .set vt_dlmopen_slot, 8 * vt_slot + 8

        .globl dlopen
        .type dlopen, %function
        .p2align 4
dlopen:
        .cfi_startproc
        bti     c
        /* x0: file, x1: mode; x29, x30 and the file kept on the stack. */
        stp     x29, x30, [sp, #-32]!
        .cfi_def_cfa_offset 32
        .cfi_offset 29, -32
        .cfi_offset 30, -24
        mov     x29, sp
        str     x0, [sp, #16]
        /* plan(file: x0, mode: w1, caller: x2, dlmopen: w3 = 0, lmid: x4) */
        mov     x2, x30
        mov     w3, #0
        mov     x4, #0
        bl      vt_seed_plan_open
        /* w1: the planned mode; x9: from the seed or not. */
        mov     x9, x1
        mov     w1, w0
        ldr     x0, [sp, #16]
        ldp     x29, x30, [sp], #32
        .cfi_def_cfa_offset 0
        .cfi_restore 29
        .cfi_restore 30
        cbnz    x9, 1f
        adrp    x16, vt_seed_slots + vt_dlopen_slot
        ldr     x16, [x16, :lo12:vt_seed_slots + vt_dlopen_slot]
        br      x16
1:      b       vt_seed_dlopen_shared
        .cfi_endproc
        .size dlopen, . - dlopen

        .globl dlmopen
        .type dlmopen, %function
        .p2align 4
dlmopen:
        .cfi_startproc
        bti     c
        /* x0: lmid, x1: file, x2: mode; x29, x30, lmid and file kept. */
        stp     x29, x30, [sp, #-32]!
        .cfi_def_cfa_offset 32
        .cfi_offset 29, -32
        .cfi_offset 30, -24
        mov     x29, sp
        stp     x0, x1, [sp, #16]
        /* plan(file: x0, mode: w1, caller: x2, dlmopen: w3 = 1, lmid: x4) */
        mov     x4, x0
        mov     x0, x1
        mov     w1, w2
        mov     x2, x30
        mov     w3, #1
        bl      vt_seed_plan_open
        /* w2: the planned mode; x9: from the seed or not. */
        mov     x9, x1
        mov     w2, w0
        ldp     x0, x1, [sp, #16]
        ldp     x29, x30, [sp], #32
        .cfi_def_cfa_offset 0
        .cfi_restore 29
        .cfi_restore 30
        cbnz    x9, 1f
        adrp    x16, vt_seed_slots + vt_dlmopen_slot
        ldr     x16, [x16, :lo12:vt_seed_slots + vt_dlmopen_slot]
        br      x16
1:      b       vt_seed_dlmopen_shared
        .cfi_endproc
        .size dlmopen, . - dlmopen
