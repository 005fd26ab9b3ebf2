/* The seed's forwarding exports on s390x (forwards.S is x86-64's). Each
   one branches to the program's function in its slot of the table and
   leaves every register as its caller set it but r1, which a call may
   change on its way (a PLT entry does): the arguments (r2-r6, f0/f2/f4/f6,
   v24-v31 and the stack above r15's save area) reach the program's function
   untouched. r14 is the caller's return address, so the program's function
   returns straight to it. */
#include "seed_forwards.h"

        .section .note.GNU-stack, "", @progbits
        .text
        .machinemode zarch

        .set vt_slot, 0

.macro forward name
        .globl \name
        .type \name, @function
        .p2align 4
\name:
        .cfi_startproc
        /* r15 and r14 unchanged, so the frame is the caller's. */
        lgrl    %r1, vt_seed_slots + 8 * vt_slot
        br      %r1
        .cfi_endproc
        .size \name, . - \name
        .set vt_slot, vt_slot + 1
.endm

#define VT_FORWARD(name) forward name;
VEK_TALVO_SEED_FORWARDS(VT_FORWARD)

/* dlopen and dlmopen: the loader first says how (vt_seed_plan_open), then
   the call goes on either by a branch to the namespace C library's own
   function with r14 the caller's return address again, so that glibc finds
   the caller's namespace and search path by it, or to the seed's C that
   opens and then shares (vt_seed_d*open_shared). The plan, two longs, is
   returned in memory: its address goes in r2, the other arguments one
   register later, and the sixth (lmid) on the stack.

   The frame: a save area for the plan's callee (0-159), the stack argument
   (160), the plan (168: mode, 176: from the seed), the caller's arguments
   kept (184, 192). r6 and r14 are saved in the caller's save area, where
   their slots are CFA - 112 and CFA - 48. */
        .set vt_dlopen_slot, 8 * vt_slot
        .set vt_dlmopen_slot, 8 * vt_slot + 8
#define FRAME 200

.macro plan_frame
        stmg    %r6, %r15, 48(%r15)
        .cfi_offset %r6, -112
        .cfi_offset %r14, -48
        .cfi_offset %r15, -40
        lgr     %r1, %r15
        aghi    %r15, -FRAME
        .cfi_adjust_cfa_offset FRAME
        stg     %r1, 0(%r15)
.endm

.macro plan_leave
        lmg     %r6, %r15, FRAME + 48(%r15)
        .cfi_adjust_cfa_offset -FRAME
        .cfi_restore %r6
        .cfi_restore %r14
        .cfi_restore %r15
.endm

        .globl dlopen
        .type dlopen, @function
        .p2align 4
dlopen:
        .cfi_startproc
        /* r2: file, r3: mode; both kept in the frame. */
        plan_frame
        stg     %r2, 184(%r15)
        stg     %r3, 192(%r15)
        /* plan(&plan: r2, file: r3, mode: r4, caller: r5, dlmopen: r6 = 0,
           lmid: 160(r15) = 0) */
        lgr     %r4, %r3
        lgr     %r3, %r2
        la      %r2, 168(%r15)
        lgr     %r5, %r14
        lghi    %r6, 0
        mvghi   160(%r15), 0
        brasl   %r14, vt_seed_plan_open
        /* r2: the file, r3: the planned mode, r1: from the seed or not. */
        lg      %r1, 176(%r15)
        lg      %r3, 168(%r15)
        lg      %r2, 184(%r15)
        plan_leave
        ltgr    %r1, %r1
        jnz     1f
        lgrl    %r1, vt_seed_slots + vt_dlopen_slot
        br      %r1
1:      jg      vt_seed_dlopen_shared
        .cfi_endproc
        .size dlopen, . - dlopen

        .globl dlmopen
        .type dlmopen, @function
        .p2align 4
dlmopen:
        .cfi_startproc
        /* r2: lmid, r3: file, r4: mode; lmid and file kept in the frame. */
        plan_frame
        stg     %r2, 184(%r15)
        stg     %r3, 192(%r15)
        /* plan(&plan: r2, file: r3, mode: r4, caller: r5, dlmopen: r6 = 1,
           lmid: 160(r15)) */
        stg     %r2, 160(%r15)
        la      %r2, 168(%r15)
        lgr     %r5, %r14
        lghi    %r6, 1
        brasl   %r14, vt_seed_plan_open
        /* r2: lmid, r3: the file again, r4: the planned mode, r1: the
           choice. */
        lg      %r1, 176(%r15)
        lg      %r4, 168(%r15)
        lg      %r2, 184(%r15)
        lg      %r3, 192(%r15)
        plan_leave
        ltgr    %r1, %r1
        jnz     1f
        lgrl    %r1, vt_seed_slots + vt_dlmopen_slot
        br      %r1
1:      jg      vt_seed_dlmopen_shared
        .cfi_endproc
        .size dlmopen, . - dlmopen
