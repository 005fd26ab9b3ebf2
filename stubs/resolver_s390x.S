/*
 * The first call of a stub on s390x: every generated lazy entry jumps here
 * with
 *
 *   r0    the stub's index in the set
 *   r1    the stub set (struct StubSet, stub_table.h)
 *   r14   the return address into the stub's caller
 *   r15   the caller's stack pointer: 0(r15) to 159(r15) is the register
 *         save area the caller keeps for its callee, the stack arguments
 *         and the copies of large structs lie above it, untouched
 *
 * and every register the caller may have passed an argument in still as the
 * caller left it: r2-r6 (r2 also the address of a result returned in
 * memory; r6, though callee-saved, the fifth integer argument), f0, f2, f4
 * and f6, and, under the vector ABI of z13 and later, v24-v31. Only r0 and
 * r1, which no argument uses and which a PLT entry may change too, carry
 * the index and the set.
 *
 * Once the set's library is open and is the build the stubs were made from,
 * the function lies at its recorded offset from the library's load address:
 * the resolver finds it there and fills the slot itself, with no frame and
 * nothing called, using r0 and r1, and r2 and r3, kept meanwhile in their
 * slots of the caller's register save area. Otherwise
 * it saves r2-r15 and f0/f2/f4/f6 into the caller's register save area,
 * where the psABI keeps their slots, and v24-v31 (when the CPU has the
 * vector facility, learnt on the first first call: vek_talvo_stubs_vector,
 * vector_s390x.cpp) in a frame of its own; lets vek_talvo_stubs_bind find
 * the function (which also fills the stub's slot), restores them and
 * branches to the function through r1,
 * so that the function returns straight to the caller. The architecture has
 * no landing pads and no property note.
 */
#include "stub_set_fields.h"

	.text
	.machinemode zarch

/* The register save area of a frame: rN at 16 + 8 * (N - 2), f0, f2, f4, f6
   from 128. Stored at entry, before the CFA (r15 + 160) moves. */
#define SAVE_R2		16
#define SAVE_F0		128
#define SAVE_AREA	160

/* Our frame: the save area for our callees, v24-v31, then r0 and r1
   across the learning of the vector state. */
#define VECTORS		SAVE_AREA
#define KEPT		(VECTORS + 8 * 16)
#define FRAME		(KEPT + 16)

/* vek_talvo_stubs_vector (vector_s390x.cpp): 0 until learnt, 2 when the CPU
   has the vector facility. */
#define VECTOR_PRESENT	2

	.globl	vek_talvo_stubs_resolver
	.hidden	vek_talvo_stubs_resolver
	.type	vek_talvo_stubs_resolver, @function
	.balign	16
vek_talvo_stubs_resolver:
	.cfi_startproc
	/* The first call served without a frame, when the set's library is
	   open (the handle: published after the load address, which is then
	   read as written, since s390x keeps loads in order), is the build
	   the stubs were made from (an address above 1) and the function has
	   an offset recorded (not 0). The slot is filled with a plain store,
	   ordered after every earlier load and store as the release of
	   vek_talvo_stubs_bind is. The fields are struct StubSet's
	   (stub_set_fields.h). Twenty-two instructions; r15 does not move, so
	   the CFA stays r15 + 160, and r14 is the caller's return address
	   throughout. */
	stmg	%r2, %r3, SAVE_R2(%r15)
	lg	%r2, STUB_SET_HANDLE(%r1)	/* r2: the handle */
	ltgr	%r2, %r2
	jz	5f
	lg	%r2, STUB_SET_BASE(%r1)	/* r2: the load address, 1 or 0 if none */
	clgfi	%r2, 1
	jle	5f
	sllg	%r0, %r0, 3		/* r0: the index's eight bytes */
	lgf	%r3, STUB_SET_OFFSETS(%r1)
	agr	%r3, %r1
	agr	%r3, %r0
	lg	%r3, STUB_SET_OFFSETS(%r3)	/* r3: the function's offset, 0 if none */
	ltgr	%r3, %r3
	jz	4f
	agr	%r2, %r3		/* r2: the function */
	lgf	%r3, STUB_SET_SLOTS(%r1)
	agr	%r3, %r1
	agr	%r3, %r0		/* r3: the stub's slot, less STUB_SET_SLOTS */
	stg	%r2, STUB_SET_SLOTS(%r3)
	lgr	%r1, %r2		/* r1: the function */
	lmg	%r2, %r3, SAVE_R2(%r15)
	br	%r1
4:	srlg	%r0, %r0, 3		/* r0: the index again */
5:	lmg	%r2, %r3, SAVE_R2(%r15)

	/* r2-r15 into the caller's save area: the CFA is r15 + 160 until r15
	   moves, so the slot of rN is CFA - 144 + 8 * (N - 2). */
	stmg	%r2, %r15, SAVE_R2(%r15)
	.cfi_offset %r6, -112
	.cfi_offset %r7, -104
	.cfi_offset %r8, -96
	.cfi_offset %r9, -88
	.cfi_offset %r10, -80
	.cfi_offset %r11, -72
	.cfi_offset %r12, -64
	.cfi_offset %r13, -56
	.cfi_offset %r14, -48
	.cfi_offset %r15, -40
	std	%f0, SAVE_F0(%r15)
	std	%f2, SAVE_F0 + 8(%r15)
	std	%f4, SAVE_F0 + 16(%r15)
	std	%f6, SAVE_F0 + 24(%r15)
	/* The frame, with the back chain to the caller's. */
	lgr	%r2, %r15
	aghi	%r15, -FRAME
	.cfi_adjust_cfa_offset FRAME
	stg	%r2, 0(%r15)
	stmg	%r0, %r1, KEPT(%r15)
	/* v24-v31 where the CPU has them (r4: the flag). The first first call
	   learns it (vek_talvo_stubs_learn_vector touches no vector register,
	   and changes only registers saved above or kept in the frame). */
	larl	%r4, vek_talvo_stubs_vector
	lgf	%r4, 0(%r4)
	ltgr	%r4, %r4
	jnz	3f
	brasl	%r14, vek_talvo_stubs_learn_vector
	lgfr	%r4, %r2
3:	cghi	%r4, VECTOR_PRESENT
	jne	1f
	.machine push
	.machine z13
	vstm	%v24, %v31, VECTORS(%r15)
	.machine pop
1:
	/* vek_talvo_stubs_bind(set, index): r2, the function, into r1. */
	lg	%r2, KEPT + 8(%r15)
	lg	%r3, KEPT(%r15)
	brasl	%r14, vek_talvo_stubs_bind
	lgr	%r1, %r2
	larl	%r4, vek_talvo_stubs_vector
	lgf	%r4, 0(%r4)
	cghi	%r4, VECTOR_PRESENT
	jne	2f
	.machine push
	.machine z13
	vlm	%v24, %v31, VECTORS(%r15)
	.machine pop
2:
	ld	%f0, FRAME + SAVE_F0(%r15)
	ld	%f2, FRAME + SAVE_F0 + 8(%r15)
	ld	%f4, FRAME + SAVE_F0 + 16(%r15)
	ld	%f6, FRAME + SAVE_F0 + 24(%r15)
	/* r2-r15 back: r15 is the caller's stack pointer again. */
	lmg	%r2, %r15, FRAME + SAVE_R2(%r15)
	.cfi_def_cfa_offset SAVE_AREA
	.cfi_restore %r6
	.cfi_restore %r7
	.cfi_restore %r8
	.cfi_restore %r9
	.cfi_restore %r10
	.cfi_restore %r11
	.cfi_restore %r12
	.cfi_restore %r13
	.cfi_restore %r14
	.cfi_restore %r15
	br	%r1
	.cfi_endproc
	.size	vek_talvo_stubs_resolver, .-vek_talvo_stubs_resolver

	.section .note.GNU-stack, "", @progbits
