/*
 * Callers of the argument-passing fixture in assembler, because only here
 * can a caller load every register an argument may travel in, or hold values
 * in the registers that the variant conventions ask the callee to keep:
 *
 *   void vt_registers_arrive(void)
 *       loads q0-q7, x0-x8 and x18 from vt_register_patterns (208 bytes, as
 *       vt_abi_registers_seen lays them out) and calls vt_abi_registers
 *
 *   int vt_vector_pcs_keeps(const char **answer)
 *       q8-q23 hold known bytes across a call of vt_abi_vector_pcs
 *       (q0-q7: its arguments)
 *   int vt_sve_pcs_keeps(const char **answer)
 *       z8-z23 and p4-p15 hold known values across a call of vt_abi_sve
 *       (z0 and p0: its arguments)
 *
 * Each stores the callee's answer and returns how many of those registers
 * came back changed. Both keep d8-d15, as the base convention asks of them.
 */
	.arch	armv8-a
	.arch_extension sve
	.text

.macro enter
	.cfi_startproc
	bti	c
	stp	x29, x30, [sp, #-96]!
	.cfi_def_cfa_offset 96
	.cfi_offset x29, -96
	.cfi_offset x30, -88
	mov	x29, sp
	stp	x19, x20, [sp, #16]
	stp	d8, d9, [sp, #32]
	stp	d10, d11, [sp, #48]
	stp	d12, d13, [sp, #64]
	stp	d14, d15, [sp, #80]
	mov	x19, x0
.endm

.macro leave
	ldp	x19, x20, [sp, #16]
	ldp	d8, d9, [sp, #32]
	ldp	d10, d11, [sp, #48]
	ldp	d12, d13, [sp, #64]
	ldp	d14, d15, [sp, #80]
	ldp	x29, x30, [sp], #96
	.cfi_def_cfa_offset 0
	ret
	.cfi_endproc
.endm

	.globl	vt_registers_arrive
	.type	vt_registers_arrive, %function
	.balign	16
vt_registers_arrive:
	.cfi_startproc
	bti	c
	stp	x29, x30, [sp, #-16]!
	.cfi_def_cfa_offset 16
	.cfi_offset x29, -16
	.cfi_offset x30, -8
	mov	x29, sp
	adrp	x9, vt_register_patterns
	add	x9, x9, :lo12:vt_register_patterns
	ldp	q0, q1, [x9]
	ldp	q2, q3, [x9, #32]
	ldp	q4, q5, [x9, #64]
	ldp	q6, q7, [x9, #96]
	ldp	x0, x1, [x9, #128]
	ldp	x2, x3, [x9, #144]
	ldp	x4, x5, [x9, #160]
	ldp	x6, x7, [x9, #176]
	ldp	x8, x18, [x9, #192]
	bl	vt_abi_registers
	ldp	x29, x30, [sp], #16
	.cfi_def_cfa_offset 0
	ret
	.cfi_endproc
	.size	vt_registers_arrive, .-vt_registers_arrive

	.globl	vt_vector_pcs_keeps
	.type	vt_vector_pcs_keeps, %function
	.balign	16
vt_vector_pcs_keeps:
	enter
	adrp	x20, .Lvectors
	add	x20, x20, :lo12:.Lvectors
	.irp	n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	ldr	q\n, [x20, #\n * 16]
	.endr
	bl	vt_abi_vector_pcs
	str	x0, [x19]
	mov	w0, #0
	.irp	n, 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	ldr	q24, [x20, #\n * 16]
	eor	v24.16b, v24.16b, v\n\().16b
	umaxv	b24, v24.16b
	fmov	w9, s24
	cmp	w9, #0
	cinc	w0, w0, ne
	.endr
	leave
	.size	vt_vector_pcs_keeps, .-vt_vector_pcs_keeps

/* The predicate patterns that p4-p15 hold. */
.macro patterns op
	\op	4, vl1
	\op	5, vl2
	\op	6, vl3
	\op	7, vl4
	\op	8, vl5
	\op	9, vl6
	\op	10, vl7
	\op	11, vl8
	\op	12, vl16
	\op	13, vl32
	\op	14, pow2
	\op	15, mul3
.endm
.macro set_predicate n, pattern
	ptrue	p\n\().b, \pattern
.endm
.macro check_predicate n, pattern
	ptrue	p1.b, \pattern
	eors	p2.b, p0/z, p\n\().b, p1.b
	cinc	w0, w0, ne		/* ne: any lane differs */
.endm

	.globl	vt_sve_pcs_keeps
	.type	vt_sve_pcs_keeps, %function
	.balign	16
vt_sve_pcs_keeps:
	enter
	.irp	n, 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	index	z\n\().s, #\n - 16, #1
	.endr
	patterns set_predicate
	index	z0.s, #1, #1		/* 1 2 3 ... */
	ptrue	p0.s, vl4		/* the first four */
	bl	vt_abi_sve
	str	x0, [x19]
	mov	w0, #0
	ptrue	p0.s
	.irp	n, 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	index	z24.s, #\n - 16, #1
	cmpne	p1.s, p0/z, z\n\().s, z24.s
	cinc	w0, w0, ne
	.endr
	ptrue	p0.b
	patterns check_predicate
	leave
	.size	vt_sve_pcs_keeps, .-vt_sve_pcs_keeps

	.section .rodata
	.balign	16
/* Every byte different: q0-q7, then x0-x8 and x18. */
	.globl	vt_register_patterns
	.type	vt_register_patterns, %object
vt_register_patterns:
	.irp	n, 0,1,2,3,4,5,6,7
	.quad	0x1111111111111100 + \n, 0x2222222222222200 + \n
	.endr
	.irp	n, 0,1,2,3,4,5,6,7,8,18
	.quad	0x3333333333333300 + \n
	.endr
	.size	vt_register_patterns, .-vt_register_patterns
	.balign	16
/* q0-q7: the arguments, the doubles 1 to 16; q8-q23: bytes to keep. */
.Lvectors:
	.double	1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
	.irp	n, 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	.quad	0x0123456789abcd00 + \n, 0xfedcba9876543200 + \n
	.endr

	.section .note.GNU-stack, "", %progbits
	.section .note.gnu.property, "a"
	.balign	8
	.long	4, 16, 5
	.asciz	"GNU"
	.long	0xc0000000, 4, 3	/* AARCH64_FEATURE_1_AND: BTI | PAC */
	.balign	8
