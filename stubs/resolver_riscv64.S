/*
 * The first call of a stub on riscv64 (lp64d): every generated lazy entry
 * jumps here with
 *
 *   t4    the stub set (struct StubSet, stub_table.h)
 *   t5    the stub's index in the set
 *   ra    the return address into the stub's caller
 *
 * and every register the caller may have passed an argument in still as the
 * caller left it: a0-a7, fa0-fa7, t2 (the static chain of GCC's nested
 * functions), and sp, above which the stack arguments lie untouched. The
 * set and the index travel in t4 and t5, which no argument uses and which
 * neither a PLT entry (t1, t3) nor a far tail call (t1) changes.
 *
 * Once the set's library is open and is the build the stubs were made from,
 * the function lies at its recorded offset from the library's load address:
 * the resolver finds it there and fills the slot itself, using only t0, t1
 * and t3 besides t4 and t5, with no frame and nothing saved or called.
 * Otherwise it saves all of them, lets vek_talvo_stubs_bind find the
 * function (which also fills the stub's slot) and restores them. Either way
 * it jumps to the function through t3, as a PLT entry does, so that the
 * function returns straight to the caller.
 *
 * Functions marked STO_RISCV_VARIANT_CC (the vector calling convention:
 * arguments in v0 and v8-v23, and vector registers its callers may keep
 * across the call) go through vek_talvo_stubs_resolver_variant instead.
 * When the CPU has the vector extension (AT_HWCAP's V, learnt by a
 * constructor before the module's code runs), that entry also saves v0-v31
 * whole at the CPU's vector length, and vl, vtype and vcsr, which the C
 * code may change; without it, it is the base entry. Its fast path is the
 * base entry's: it touches no vector register or state.
 */
#include "stub_set_fields.h"

	.text

/* The frame: ra and s0, a0-a7, t2, fa0-fa7; 16-byte aligned. s0 is the
   frame's base, and the CFA is s0 + FRAME throughout. */
#define FRAME		160
#define A_AREA		16
#define T2_AREA		80
#define FA_AREA		88

/* vek_talvo_stubs_vector (vector_riscv64.cpp): 2 when the CPU has V. */
#define VECTOR_PRESENT	2

/* A first call served without a frame, when the set's library is open
   (the handle, loaded with acquire: published after the load address,
   which is then read as written), is the build the stubs were made from
   (an address above 1) and the function has an offset recorded (not 0).
   The slot is filled with a release store, as vek_talvo_stubs_bind fills
   it, for the stubs' acquiring loads. The fields are struct StubSet's
   (stub_set_fields.h). Anything else goes on at 1f, with t4 and t5 as
   they came. Twenty instructions, the jump among them; no stack, so the
   CFA stays sp and the return address ra. */
.macro fast_path
	ld	t0, STUB_SET_HANDLE(t4)	/* t0: the handle */
	fence	r, rw			/* acquire */
	beqz	t0, 1f
	slli	t1, t5, 3		/* t1: the index's eight bytes */
	lw	t0, STUB_SET_OFFSETS(t4)
	add	t0, t0, t4
	add	t0, t0, t1
	ld	t0, STUB_SET_OFFSETS(t0)	/* t0: the function's offset, 0 if none */
	beqz	t0, 1f
	ld	t3, STUB_SET_BASE(t4)	/* t3: the load address, 1 or 0 if none */
	sltiu	t1, t3, 2
	bnez	t1, 1f
	add	t3, t3, t0		/* t3: the function */
	lw	t0, STUB_SET_SLOTS(t4)
	add	t0, t0, t4
	slli	t1, t5, 3
	add	t0, t0, t1		/* t0: the stub's slot, less STUB_SET_SLOTS */
	fence	rw, w			/* release */
	sd	t3, STUB_SET_SLOTS(t0)
	jr	t3
1:
.endm

.macro enter
	.cfi_startproc
	fast_path
	addi	sp, sp, -FRAME
	.cfi_def_cfa_offset FRAME
	sd	ra, 0(sp)
	sd	s0, 8(sp)
	.cfi_offset ra, -FRAME
	.cfi_offset s0, -FRAME + 8
	mv	s0, sp
	.cfi_def_cfa s0, FRAME
	sd	a0, A_AREA + 0(s0)
	sd	a1, A_AREA + 8(s0)
	sd	a2, A_AREA + 16(s0)
	sd	a3, A_AREA + 24(s0)
	sd	a4, A_AREA + 32(s0)
	sd	a5, A_AREA + 40(s0)
	sd	a6, A_AREA + 48(s0)
	sd	a7, A_AREA + 56(s0)
	sd	t2, T2_AREA(s0)
	fsd	fa0, FA_AREA + 0(s0)
	fsd	fa1, FA_AREA + 8(s0)
	fsd	fa2, FA_AREA + 16(s0)
	fsd	fa3, FA_AREA + 24(s0)
	fsd	fa4, FA_AREA + 32(s0)
	fsd	fa5, FA_AREA + 40(s0)
	fsd	fa6, FA_AREA + 48(s0)
	fsd	fa7, FA_AREA + 56(s0)
.endm

/* vek_talvo_stubs_bind(set, index): t3, the function. */
.macro call_bind
	mv	a0, t4
	mv	a1, t5
	call	vek_talvo_stubs_bind
	mv	t3, a0
.endm

/* The argument registers back, the frame dropped, and on to the function. */
.macro leave
	ld	a0, A_AREA + 0(s0)
	ld	a1, A_AREA + 8(s0)
	ld	a2, A_AREA + 16(s0)
	ld	a3, A_AREA + 24(s0)
	ld	a4, A_AREA + 32(s0)
	ld	a5, A_AREA + 40(s0)
	ld	a6, A_AREA + 48(s0)
	ld	a7, A_AREA + 56(s0)
	ld	t2, T2_AREA(s0)
	fld	fa0, FA_AREA + 0(s0)
	fld	fa1, FA_AREA + 8(s0)
	fld	fa2, FA_AREA + 16(s0)
	fld	fa3, FA_AREA + 24(s0)
	fld	fa4, FA_AREA + 32(s0)
	fld	fa5, FA_AREA + 40(s0)
	fld	fa6, FA_AREA + 48(s0)
	fld	fa7, FA_AREA + 56(s0)
	mv	sp, s0
	.cfi_def_cfa sp, FRAME
	ld	ra, 0(sp)
	ld	s0, 8(sp)
	.cfi_restore ra
	.cfi_restore s0
	addi	sp, sp, FRAME
	.cfi_def_cfa_offset 0
	jr	t3
	.cfi_endproc
.endm

	.globl	vek_talvo_stubs_resolver
	.hidden	vek_talvo_stubs_resolver
	.type	vek_talvo_stubs_resolver, %function
	.balign	16
vek_talvo_stubs_resolver:
	enter
	call_bind
	leave
	.size	vek_talvo_stubs_resolver, .-vek_talvo_stubs_resolver

	.globl	vek_talvo_stubs_resolver_variant
	.hidden	vek_talvo_stubs_resolver_variant
	.type	vek_talvo_stubs_resolver_variant, %function
	.balign	16
vek_talvo_stubs_resolver_variant:
	enter
	lw	t0, vek_talvo_stubs_vector
	li	t1, VECTOR_PRESENT
	beq	t0, t1, 1f
	call_bind
	j	2f
	/* The vector instructions are allowed here alone, so that the file
	   (and every module that links it) is not marked as needing V. */
	.option	push
	.option	arch, +v
1:	/* V: 32 registers of vlenb bytes each, below them vl, vtype and
	   vcsr (32 bytes, so sp stays aligned: vlenb is a power of two of 16
	   or more). t0 walks the area, in groups of eight registers; the CFA
	   stays on s0. */
	csrr	t1, vlenb
	slli	t1, t1, 5
	sub	sp, sp, t1
	addi	sp, sp, -32
	csrr	t0, vl
	sd	t0, 0(sp)
	csrr	t0, vtype
	sd	t0, 8(sp)
	csrr	t0, vcsr
	sd	t0, 16(sp)
	csrr	t1, vlenb
	slli	t1, t1, 3
	addi	t0, sp, 32
	vs8r.v	v0, (t0)
	add	t0, t0, t1
	vs8r.v	v8, (t0)
	add	t0, t0, t1
	vs8r.v	v16, (t0)
	add	t0, t0, t1
	vs8r.v	v24, (t0)
	call_bind
	csrr	t1, vlenb
	slli	t1, t1, 3
	addi	t0, sp, 32
	vl8re8.v v0, (t0)
	add	t0, t0, t1
	vl8re8.v v8, (t0)
	add	t0, t0, t1
	vl8re8.v v16, (t0)
	add	t0, t0, t1
	vl8re8.v v24, (t0)
	/* vl and vtype as they were (a vtype with vill set, no vsetvl yet,
	   sets it again), and the fixed-point rounding mode and saturation. */
	ld	t0, 0(sp)
	ld	t1, 8(sp)
	vsetvl	zero, t0, t1
	ld	t0, 16(sp)
	csrw	vcsr, t0
	.option	pop
2:	leave
	.size	vek_talvo_stubs_resolver_variant, .-vek_talvo_stubs_resolver_variant

	.section .note.GNU-stack, "", %progbits
