/*
 * The first call of a stub on aarch64: every generated lazy entry branches
 * here with
 *
 *   x9    the stub set (struct StubSet, stub_table.h)
 *   x10   the stub's index in the set
 *   x30   the return address into the stub's caller
 *
 * and every register the caller may have passed an argument in still as the
 * caller left it: x0-x7, x8 (where a large result goes), x18 (the static
 * chain of GCC's nested functions), q0-q7, and sp, above which the stack
 * arguments and the copies of large structs lie untouched. The set and the
 * index travel in x9 and x10, which no argument uses, because the linker may
 * put a veneer that changes x16 and x17 between the lazy entry and here.
 *
 * Once the set's library is open and is the build the stubs were made from,
 * the function lies at its recorded offset from the library's load address:
 * the resolver finds it there and fills the slot itself, using only x16 and
 * x17 (IP0/IP1, which any veneer may change) besides x9 and x10, with no
 * frame and nothing saved or called, and branches to it through x17.
 * Otherwise it saves all of them, lets vek_talvo_stubs_bind find the
 * function (which also fills the stub's slot), restores them and branches
 * to the function through x16. Either way the function returns straight to
 * the caller; x16 and x17 are the registers the function's landing pad
 * accepts: "bti c" takes a br only through x16 or x17.
 *
 * Functions marked STO_AARCH64_VARIANT_PCS (the vector and SVE calling
 * conventions) go through vek_talvo_stubs_resolver_variant instead. Their
 * callers keep values in registers that the base convention lets the C code
 * here change: q8-q23 whole under the vector convention; z8-z23 and p4-p15
 * under the SVE one, which also passes arguments in z0-z7 and p0-p3. That
 * entry saves q0-q23 whole, or, when the CPU has SVE, z0-z23 and p0-p15 at
 * the vector length the CPU has; its fast path is the same, since it
 * touches no vector register.
 *
 * The return address is signed while it lies on the stack (paciasp, a no-op
 * without pointer authentication), and every entry is a BTI landing pad.
 */
	.arch	armv8-a
	.arch_extension sve

#include "stub_set_fields.h"

	.text

/* The frame: x29/x30, the integer argument registers, then q registers. */
#define GENERAL_AREA	96		/* x29 x30, x0-x7, x8 x18 */
#define BASE_FRAME	(GENERAL_AREA + 8 * 16)		/* q0-q7 */
#define VARIANT_FRAME	(GENERAL_AREA + 24 * 16)	/* q0-q23 */

/* vek_talvo_stubs_sve (sve_aarch64.cpp): 2 when the CPU has SVE. */
#define SVE_PRESENT	2

/* A first call served without a frame, when the set's library is open
   (the handle, loaded with acquire: published after the base, which is
   then read as written), is the build the stubs were made from (a base
   above 1) and the function has an offset recorded (not 0). The slot is
   filled with a release store, as vek_talvo_stubs_bind fills it, for the
   stubs' acquiring loads. The fields are struct StubSet's
   (stub_set_fields.h). Anything else goes on at 1f. Eighteen
   instructions, the branch among them, touching x9, x10, x16, x17 and the
   flags only, and no stack: the CFA stays sp and the return address x30,
   unsigned. */
.macro fast_path
	add	x16, x9, #STUB_SET_HANDLE
	ldar	x16, [x16]		/* x16: the handle */
	cbz	x16, 1f
	add	x16, x9, #STUB_SET_OFFSETS
	ldrsw	x17, [x16]
	add	x16, x16, x17		/* x16: the offsets */
	ldr	x16, [x16, x10, lsl #3]	/* x16: the function's offset, 0 if none */
	cbz	x16, 1f
	ldr	x17, [x9, #STUB_SET_BASE]	/* x17: the load address, 1 or 0 if none */
	cmp	x17, #1
	b.ls	1f
	add	x17, x17, x16		/* x17: the function */
	add	x16, x9, #STUB_SET_SLOTS
	ldrsw	x9, [x16]
	add	x16, x16, x9		/* x16: the slots */
	add	x16, x16, x10, lsl #3	/* x16: the stub's slot */
	stlr	x17, [x16]
	br	x17			/* a landing pad takes x17 as x16 */
1:
.endm

/* Entry: landing pad, the fast path, then the signed return address, the
   frame and the general registers; x29 is the frame's base and the CFA is
   x29 + \frame. */
.macro enter frame
	.cfi_startproc
	bti	c
	fast_path
	paciasp
	.cfi_negate_ra_state
	stp	x29, x30, [sp, #-\frame]!
	.cfi_def_cfa_offset \frame
	.cfi_offset x29, -\frame
	.cfi_offset x30, -\frame + 8
	mov	x29, sp
	.cfi_def_cfa_register x29
	stp	x0, x1, [x29, #16]
	stp	x2, x3, [x29, #32]
	stp	x4, x5, [x29, #48]
	stp	x6, x7, [x29, #64]
	stp	x8, x18, [x29, #80]
.endm

/* vek_talvo_stubs_bind(set, index): x16, the function. */
.macro call_bind
	mov	x0, x9
	mov	x1, x10
	bl	vek_talvo_stubs_bind
	mov	x16, x0
.endm

/* The general registers back, the frame dropped, the return address
   checked, and on to the function. */
.macro leave frame
	ldp	x0, x1, [x29, #16]
	ldp	x2, x3, [x29, #32]
	ldp	x4, x5, [x29, #48]
	ldp	x6, x7, [x29, #64]
	ldp	x8, x18, [x29, #80]
	mov	sp, x29
	.cfi_def_cfa_register sp
	ldp	x29, x30, [sp], #\frame
	.cfi_def_cfa_offset 0
	.cfi_restore x29
	.cfi_restore x30
	autiasp
	.cfi_negate_ra_state
	br	x16
	.cfi_endproc
.endm

/* Eight q registers, four pairs from \at(x29). */
.macro q_eight op, at, a, b, c, d, e, f, g, h
	\op	q\a, q\b, [x29, #\at]
	\op	q\c, q\d, [x29, #\at + 32]
	\op	q\e, q\f, [x29, #\at + 64]
	\op	q\g, q\h, [x29, #\at + 96]
.endm

	.globl	vek_talvo_stubs_resolver
	.hidden	vek_talvo_stubs_resolver
	.type	vek_talvo_stubs_resolver, %function
	.balign	16
vek_talvo_stubs_resolver:
	enter	BASE_FRAME
	q_eight	stp, GENERAL_AREA, 0, 1, 2, 3, 4, 5, 6, 7
	call_bind
	q_eight	ldp, GENERAL_AREA, 0, 1, 2, 3, 4, 5, 6, 7
	leave	BASE_FRAME
	.size	vek_talvo_stubs_resolver, .-vek_talvo_stubs_resolver

	.globl	vek_talvo_stubs_resolver_variant
	.hidden	vek_talvo_stubs_resolver_variant
	.type	vek_talvo_stubs_resolver_variant, %function
	.balign	16
vek_talvo_stubs_resolver_variant:
	enter	VARIANT_FRAME
	adrp	x11, vek_talvo_stubs_sve
	ldr	w11, [x11, :lo12:vek_talvo_stubs_sve]
	cmp	w11, #SVE_PRESENT
	b.eq	1f
	/* No SVE: q0-q23 whole. */
	q_eight	stp, GENERAL_AREA, 0, 1, 2, 3, 4, 5, 6, 7
	q_eight	stp, GENERAL_AREA + 128, 8, 9, 10, 11, 12, 13, 14, 15
	q_eight	stp, GENERAL_AREA + 256, 16, 17, 18, 19, 20, 21, 22, 23
	call_bind
	q_eight	ldp, GENERAL_AREA, 0, 1, 2, 3, 4, 5, 6, 7
	q_eight	ldp, GENERAL_AREA + 128, 8, 9, 10, 11, 12, 13, 14, 15
	q_eight	ldp, GENERAL_AREA + 256, 16, 17, 18, 19, 20, 21, 22, 23
	b	2f
1:	/* SVE: p0-p15 (two vector lengths), then z0-z23 below them; the sizes
	   are multiples of 16 bytes, so sp stays aligned. The CFA stays on
	   x29. */
	addpl	sp, sp, #-16
	.irp	n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	str	p\n, [sp, #\n, mul vl]
	.endr
	addvl	sp, sp, #-24
	.irp	n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	str	z\n, [sp, #\n, mul vl]
	.endr
	call_bind
	.irp	n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	ldr	z\n, [sp, #\n, mul vl]
	.endr
	addvl	sp, sp, #24
	.irp	n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
	ldr	p\n, [sp, #\n, mul vl]
	.endr
2:	leave	VARIANT_FRAME
	.size	vek_talvo_stubs_resolver_variant, .-vek_talvo_stubs_resolver_variant

	.section .note.GNU-stack, "", %progbits

/* Compatible with branch target identification and with return addresses
   signed by pointer authentication. */
	.section .note.gnu.property, "a"
	.balign	8
	.long	4			/* name size */
	.long	16			/* descriptor size */
	.long	5			/* NT_GNU_PROPERTY_TYPE_0 */
	.asciz	"GNU"
	.long	0xc0000000		/* GNU_PROPERTY_AARCH64_FEATURE_1_AND */
	.long	4
	.long	3			/* BTI | PAC */
	.balign	8
