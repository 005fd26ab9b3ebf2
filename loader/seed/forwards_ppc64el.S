/* The seed's forwarding exports on ppc64el (ELFv2; forwards.S is x86-64's).
   Each one branches to the program's function in its slot of the table
   through ctr, with r12 that function's address for its global entry
   point, and leaves every other register as its caller set it: the
   arguments (r3-r10, f1-f13, v2-v13 and the stack) reach the program's
   function untouched, and lr is the caller's return address, so the
   program's function returns straight to it. The forwards are only called
   from other modules (by their PLT call stubs or through pointers), which
   set r12 to the forward's address and restore their own r2 afterwards;
   they are marked ".localentry 1", keeping no TOC pointer of their own. */
#include "seed_forwards.h"

        .abiversion 2
        .section .note.GNU-stack, "", @progbits
        .text

        .set vt_slot, 0

.macro forward name
        .globl \name
        .type \name, @function
        .p2align 4
\name:
        .cfi_startproc
        /* r12: this entry, then its slot, then the program's function. */
        addis   12, 12, vt_seed_slots + 8 * vt_slot - \name@ha
        addi    12, 12, vt_seed_slots + 8 * vt_slot - \name@l
        ld      12, 0(12)
        mtctr   12
        bctr
        .cfi_endproc
        .localentry \name, 1
        .size \name, . - \name
        .set vt_slot, vt_slot + 1
.endm

#define VT_FORWARD(name) forward name;
VEK_TALVO_SEED_FORWARDS(VT_FORWARD)

/* dlopen and dlmopen: the loader first says how (vt_seed_plan_open), then
   the call goes on either by a branch to the namespace C library's own
   function with lr the caller's return address again, so that glibc finds
   the caller's namespace and search path by it, or to the seed's C that
   opens and then shares (vt_seed_d*open_shared), with r2 the seed's TOC
   pointer. The plan comes back in r3 (its mode) and r4 (its choice). */
        .set vt_dlopen_slot, 8 * vt_slot
        .set vt_dlmopen_slot, 8 * vt_slot + 8

#define FRAME   48      /* the ELFv2 header, then r3 and r4 at 32 and 40 */
#define DW_LR   65

        .globl dlopen
        .type dlopen, @function
        .p2align 4
dlopen:
        .cfi_startproc
        addis   2, 12, .TOC. - dlopen@ha
        addi    2, 2, .TOC. - dlopen@l
        .localentry dlopen, . - dlopen
        /* r3: file, r4: mode; lr and the file kept on the stack. */
        mflr    0
        std     0, 16(1)
        .cfi_offset DW_LR, 16
        stdu    1, -FRAME(1)
        .cfi_def_cfa_offset FRAME
        std     3, 32(1)
        /* plan(file: r3, mode: r4, caller: r5, dlmopen: r6 = 0, lmid: r7) */
        mr      5, 0
        li      6, 0
        li      7, 0
        bl      vt_seed_plan_open
        nop
        /* r4: the planned mode; r9: from the seed or not. */
        mr      9, 4
        mr      4, 3
        ld      3, 32(1)
        addi    1, 1, FRAME
        .cfi_def_cfa_offset 0
        ld      0, 16(1)
        mtlr    0
        .cfi_restore DW_LR
        cmpdi   9, 0
        bne     1f
        addis   12, 2, vt_seed_slots + vt_dlopen_slot@toc@ha
        ld      12, vt_seed_slots + vt_dlopen_slot@toc@l(12)
        mtctr   12
        bctr
1:      b       vt_seed_dlopen_shared
        .cfi_endproc
        .size dlopen, . - dlopen

        .globl dlmopen
        .type dlmopen, @function
        .p2align 4
dlmopen:
        .cfi_startproc
        addis   2, 12, .TOC. - dlmopen@ha
        addi    2, 2, .TOC. - dlmopen@l
        .localentry dlmopen, . - dlmopen
        /* r3: lmid, r4: file, r5: mode; lr, lmid and file kept. */
        mflr    0
        std     0, 16(1)
        .cfi_offset DW_LR, 16
        stdu    1, -FRAME(1)
        .cfi_def_cfa_offset FRAME
        std     3, 32(1)
        std     4, 40(1)
        /* plan(file: r3, mode: r4, caller: r5, dlmopen: r6 = 1, lmid: r7) */
        mr      7, 3
        mr      3, 4
        mr      4, 5
        mr      5, 0
        li      6, 1
        bl      vt_seed_plan_open
        nop
        /* r5: the planned mode; r9: from the seed or not. */
        mr      9, 4
        mr      5, 3
        ld      3, 32(1)
        ld      4, 40(1)
        addi    1, 1, FRAME
        .cfi_def_cfa_offset 0
        ld      0, 16(1)
        mtlr    0
        .cfi_restore DW_LR
        cmpdi   9, 0
        bne     1f
        addis   12, 2, vt_seed_slots + vt_dlmopen_slot@toc@ha
        ld      12, vt_seed_slots + vt_dlmopen_slot@toc@l(12)
        mtctr   12
        bctr
1:      b       vt_seed_dlmopen_shared
        .cfi_endproc
        .size dlmopen, . - dlmopen
