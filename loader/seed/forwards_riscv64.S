/* The seed's forwarding exports on riscv64 (forwards.S is x86-64's). Each
   one jumps to the program's function in its slot of the table and leaves
   every register as its caller set it but t1, which a call may change on
   its way (a PLT entry or a far tail call does): the arguments (a0-a7,
   fa0-fa7, t2 and the stack) reach the program's function untouched. ra is
   the caller's return address, so the program's function returns straight
   to it. */
#include "seed_forwards.h"

        .section .note.GNU-stack, "", %progbits
        .text

        .set vt_slot, 0

/* t1 = the slot at vt_seed_slots + \offset, then a tail jump through it. */
.macro jump_through offset
1:      auipc   t1, %pcrel_hi(vt_seed_slots + \offset)
        ld      t1, %pcrel_lo(1b)(t1)
        jr      t1
.endm

.macro forward name
        .globl \name
        .type \name, %function
        .p2align 4
\name:
        .cfi_startproc
        /* sp and ra unchanged, so the frame is the caller's. */
        jump_through 8 * vt_slot
        .cfi_endproc
        .size \name, . - \name
        .set vt_slot, vt_slot + 1
.endm

#define VT_FORWARD(name) forward name;
VEK_TALVO_SEED_FORWARDS(VT_FORWARD)

/* dlopen and dlmopen: the loader first says how (vt_seed_plan_open), then
   the call goes on either by a jump to the namespace C library's own
   function with ra the caller's return address again, so that glibc finds
   the caller's namespace and search path by it, or to the seed's C that
   opens and then shares (vt_seed_d*open_shared). The plan's mode comes
   back in a0, its choice in a1. */
        .set vt_dlopen_slot, 8 * vt_slot
        .set vt_dlmopen_slot, 8 * vt_slot + 8

        .globl dlopen
        .type dlopen, %function
        .p2align 4
dlopen:
        .cfi_startproc
        /* a0: file, a1: mode; ra and the file kept on the stack. */
        addi    sp, sp, -16
        .cfi_def_cfa_offset 16
        sd      ra, 8(sp)
        .cfi_offset ra, -8
        sd      a0, 0(sp)
        /* plan(file: a0, mode: a1, caller: a2, dlmopen: a3 = 0, lmid: a4) */
        mv      a2, ra
        li      a3, 0
        li      a4, 0
        call    vt_seed_plan_open
        /* a1: the planned mode; t0: from the seed or not. */
        mv      t0, a1
        mv      a1, a0
        ld      a0, 0(sp)
        ld      ra, 8(sp)
        .cfi_restore ra
        addi    sp, sp, 16
        .cfi_def_cfa_offset 0
        bnez    t0, 2f
        jump_through vt_dlopen_slot
2:      tail    vt_seed_dlopen_shared
        .cfi_endproc
        .size dlopen, . - dlopen

        .globl dlmopen
        .type dlmopen, %function
        .p2align 4
dlmopen:
        .cfi_startproc
        /* a0: lmid, a1: file, a2: mode; ra, lmid and file kept. */
        addi    sp, sp, -32
        .cfi_def_cfa_offset 32
        sd      ra, 24(sp)
        .cfi_offset ra, -8
        sd      a0, 0(sp)
        sd      a1, 8(sp)
        /* plan(file: a0, mode: a1, caller: a2, dlmopen: a3 = 1, lmid: a4) */
        mv      a4, a0
        mv      a0, a1
        mv      a1, a2
        mv      a2, ra
        li      a3, 1
        call    vt_seed_plan_open
        /* a2: the planned mode; t0: from the seed or not. */
        mv      t0, a1
        mv      a2, a0
        ld      a0, 0(sp)
        ld      a1, 8(sp)
        ld      ra, 24(sp)
        .cfi_restore ra
        addi    sp, sp, 32
        .cfi_def_cfa_offset 0
        bnez    t0, 2f
        jump_through vt_dlmopen_slot
2:      tail    vt_seed_dlmopen_shared
        .cfi_endproc
        .size dlmopen, . - dlmopen
