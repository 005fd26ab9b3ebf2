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

/* dlopen and dlmopen: the loader first says how (vt_seed_plan_open), then
   the call goes on either by a jump to the namespace C library's own
   function with the caller's return address still on the stack, so that
   glibc finds the caller's namespace and search path by it, or to the
   seed's C that opens and then shares (vt_seed_d*open_shared). The plan's
   mode comes back in rax, its choice in rdx. */
        .set vt_dlopen_slot, 8 * vt_slot
        .set vt_dlmopen_slot, 8 * vt_slot + 8

        .globl dlopen
        .type dlopen, @function
        .p2align 4
dlopen:
        .cfi_startproc
        endbr64
        /* rdi: file, rsi: mode; kept across the plan. Three pushes' worth
           leaves rsp 16-aligned at the call. */
        push %rdi
        .cfi_adjust_cfa_offset 8
        push %rsi
        .cfi_adjust_cfa_offset 8
        sub $8, %rsp
        .cfi_adjust_cfa_offset 8
        /* plan(file: rdi, mode: esi, caller: rdx, dlmopen: ecx = 0, lmid: r8) */
        mov 24(%rsp), %rdx
        xor %ecx, %ecx
        xor %r8d, %r8d
        call vt_seed_plan_open
        add $8, %rsp
        .cfi_adjust_cfa_offset -8
        pop %rsi
        .cfi_adjust_cfa_offset -8
        pop %rdi
        .cfi_adjust_cfa_offset -8
        /* rsp: as at entry. esi: the planned mode; rdx: from the seed or not. */
        mov %eax, %esi
        test %rdx, %rdx
        jnz 1f
        jmp *vt_seed_slots + vt_dlopen_slot(%rip)
1:      jmp vt_seed_dlopen_shared
        .cfi_endproc
        .size dlopen, . - dlopen

        .globl dlmopen
        .type dlmopen, @function
        .p2align 4
dlmopen:
        .cfi_startproc
        endbr64
        /* rdi: lmid, rsi: file, rdx: mode; lmid and file kept. */
        push %rdi
        .cfi_adjust_cfa_offset 8
        push %rsi
        .cfi_adjust_cfa_offset 8
        sub $8, %rsp
        .cfi_adjust_cfa_offset 8
        /* plan(file: rdi, mode: esi, caller: rdx, dlmopen: ecx = 1, lmid: r8) */
        mov %rdi, %r8
        mov %rsi, %rdi
        mov %edx, %esi
        mov 24(%rsp), %rdx
        mov $1, %ecx
        call vt_seed_plan_open
        add $8, %rsp
        .cfi_adjust_cfa_offset -8
        pop %rsi
        .cfi_adjust_cfa_offset -8
        pop %rdi
        .cfi_adjust_cfa_offset -8
        /* rcx: the choice, so that edx can take the planned mode. */
        mov %rdx, %rcx
        mov %eax, %edx
        test %rcx, %rcx
        jnz 1f
        jmp *vt_seed_slots + vt_dlmopen_slot(%rip)
1:      jmp vt_seed_dlmopen_shared
        .cfi_endproc
        .size dlmopen, . - dlmopen
