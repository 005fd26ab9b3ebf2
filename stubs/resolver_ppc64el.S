/*
 * The first call of a stub on ppc64el (ELFv2): every generated lazy entry
 * branches here with
 *
 *   r12   the stub set (struct StubSet, stub_table.h)
 *   r0    the stub's index in the set
 *   lr    the return address into the stub's caller
 *
 * and every register the caller may have passed an argument in still as the
 * caller left it: r3-r10, f1-f13, v2-v13, r11 (the static chain of GCC's
 * nested functions), and r1, above which the parameter save area and the
 * stack arguments lie untouched. r2 holds the caller's TOC pointer, which is
 * not this module's when the caller is another module (a program calling a
 * shim's export) and is put back before the function is reached.
 *
 * Stubs are marked ".localentry 1": r2 is caller-saved for every call of
 * theirs, so a caller in this module reaches them through a linker stub that
 * saves r2 and restores it after the call, as it does for a PLT call. The
 * function reached is another module's and sets its own TOC pointer from
 * r12 at its global entry point.
 *
 * Once the set's library is open and is the build the stubs were made from,
 * the function lies at its recorded offset from the library's load address:
 * the resolver finds it there and fills the slot itself, with no frame and
 * nothing called, using r0, r12, ctr and cr0, and r11, kept meanwhile in
 * the protected zone below r1. Otherwise it saves them all, sets up this
 * module's TOC pointer for the C++ code, lets vek_talvo_stubs_bind find the
 * function (which also fills the stub's slot) and restores them. Either way
 * it branches to the function through ctr with r12 its address (for the
 * function's own TOC pointer) and r2 untouched, so that the function
 * returns straight to the caller.
 */
	.abiversion 2
	.machine power8
#include "stub_set_fields.h"

	.text

/* The frame, from r1 once it is made: the ELFv2 header (back chain, CR,
   LR and TOC save doublewords), the integer registers, the floating-point
   ones, then the vector ones on a 16-byte boundary. */
#define GPR_AT		32		/* r3-r10 */
#define CHAIN_AT	96		/* r11 */
#define TOC_AT		104		/* r2 as the caller left it */
#define INDEX_AT	112		/* r0 */
#define FPR_AT		128		/* f1-f13 */
#define VR_AT		240		/* v2-v13 */
#define FRAME		432
#define LR_SAVE		16		/* in the caller's frame: CFA + 16 */

/* DWARF numbers of the registers the unwind information names. */
#define DW_R2		2
#define DW_LR		65

	.globl	vek_talvo_stubs_resolver
	.hidden	vek_talvo_stubs_resolver
	.type	vek_talvo_stubs_resolver, @function
	.balign	16
vek_talvo_stubs_resolver:
	.cfi_startproc
	/* The first call served without a frame, when the set's library is
	   open (the handle, loaded with acquire: a branch on it, then isync;
	   published after the load address, which is then read as written),
	   is the build the stubs were made from (an address above 1) and the
	   function has an offset recorded (not 0). The slot is filled after
	   lwsync, as vek_talvo_stubs_bind fills it with release, for the
	   stubs' acquiring loads. The fields are struct StubSet's
	   (stub_set_fields.h). Twenty-seven instructions; nothing moves r1, so
	   the CFA stays r1 and the return address lr. */
	std	11, -8(1)		/* r11 kept, below r1 */
	ld	11, STUB_SET_HANDLE(12)	/* r11: the handle */
	cmpdi	11, 0
	beq	2f
	isync				/* acquire */
	ld	11, STUB_SET_BASE(12)	/* r11: the load address, 1 or 0 if none */
	cmpldi	11, 1
	ble	2f
	mtctr	11			/* ctr: the load address */
	sldi	0, 0, 3			/* r0: the index's eight bytes */
	lwa	11, STUB_SET_OFFSETS(12)
	add	11, 11, 12
	add	11, 11, 0
	ld	11, STUB_SET_OFFSETS(11)	/* r11: the function's offset, 0 if none */
	cmpdi	11, 0
	beq	3f
	add	0, 0, 12		/* r0: the set plus the index's bytes */
	lwa	12, STUB_SET_SLOTS(12)
	add	12, 12, 0		/* r12: the stub's slot, less STUB_SET_SLOTS */
	mfctr	0
	add	0, 0, 11		/* r0: the function */
	lwsync				/* release */
	std	0, STUB_SET_SLOTS(12)
	mr	12, 0			/* r12: the function, for its TOC pointer */
	mtctr	12
	ld	11, -8(1)		/* r11 as it came */
	bctr
3:	srdi	0, 0, 3			/* r0: the index again */
2:	ld	11, -8(1)		/* r11 as it came */

	stdu	1, -FRAME(1)
	.cfi_def_cfa_offset FRAME
	std	0, INDEX_AT(1)
	mflr	0
	std	0, FRAME + LR_SAVE(1)
	.cfi_offset DW_LR, LR_SAVE
	std	2, TOC_AT(1)
	.cfi_offset DW_R2, TOC_AT - FRAME
	std	11, CHAIN_AT(1)
	.irp	n, 3, 4, 5, 6, 7, 8, 9, 10
	std	\n, GPR_AT + (\n - 3) * 8(1)
	.endr
	.irp	n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
	stfd	\n, FPR_AT + (\n - 1) * 8(1)
	.endr
	/* r3 is saved: it serves as the vector stores' index. */
	.irp	n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
	li	3, VR_AT + (\n - 2) * 16
	stvx	\n, 1, 3
	.endr

	/* This module's TOC pointer, from the address of 1: (lr is saved). */
	bcl	20, 31, 1f
1:	mflr	2
	addis	2, 2, .TOC. - 1b@ha
	addi	2, 2, .TOC. - 1b@l

	/* vek_talvo_stubs_bind(set, index): r12, the function. */
	mr	3, 12
	ld	4, INDEX_AT(1)
	bl	vek_talvo_stubs_bind
	nop
	mr	12, 3

	.irp	n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
	li	3, VR_AT + (\n - 2) * 16
	lvx	\n, 1, 3
	.endr
	.irp	n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
	lfd	\n, FPR_AT + (\n - 1) * 8(1)
	.endr
	.irp	n, 3, 4, 5, 6, 7, 8, 9, 10
	ld	\n, GPR_AT + (\n - 3) * 8(1)
	.endr
	ld	11, CHAIN_AT(1)
	ld	2, TOC_AT(1)
	.cfi_restore DW_R2
	ld	0, FRAME + LR_SAVE(1)
	mtlr	0
	.cfi_restore DW_LR
	mtctr	12
	addi	1, 1, FRAME
	.cfi_def_cfa_offset 0
	bctr
	.cfi_endproc
	.size	vek_talvo_stubs_resolver, .-vek_talvo_stubs_resolver

	.section .note.GNU-stack, "", @progbits
