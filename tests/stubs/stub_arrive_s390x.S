/*
 * Callers of the register probe in assembler, because only here can a
 * caller load every register an argument may travel in:
 *
 *   void vt_registers_arrive(void)
 *       loads r2-r6 and f0/f2/f4/f6 from vt_register_patterns (as
 *       vt_abi_registers_seen lays them out) and calls vt_abi_registers
 *   void vt_vector_registers_arrive(void)
 *       loads v24-v31 from vt_register_patterns + 72 and calls
 *       vt_abi_vector_registers (z13 and later)
 *
 * Each keeps r6-r15, as the ABI asks of it: r6-r15 in the caller's save
 * area, and a frame of its own for the call.
 */
	.text
	.machinemode zarch

.macro enter
	.cfi_startproc
	stmg	%r6, %r15, 48(%r15)
	.cfi_offset %r6, -112
	.cfi_offset %r14, -48
	.cfi_offset %r15, -40
	aghi	%r15, -160
	.cfi_adjust_cfa_offset 160
	larl	%r1, vt_register_patterns
.endm

.macro leave
	lmg	%r6, %r15, 160 + 48(%r15)
	.cfi_adjust_cfa_offset -160
	.cfi_restore %r6
	.cfi_restore %r14
	.cfi_restore %r15
	br	%r14
	.cfi_endproc
.endm

	.globl	vt_registers_arrive
	.type	vt_registers_arrive, @function
	.balign	16
vt_registers_arrive:
	enter
	ld	%f0, 40(%r1)
	ld	%f2, 48(%r1)
	ld	%f4, 56(%r1)
	ld	%f6, 64(%r1)
	lmg	%r2, %r6, 0(%r1)
	brasl	%r14, vt_abi_registers
	leave
	.size	vt_registers_arrive, .-vt_registers_arrive

	.globl	vt_vector_registers_arrive
	.type	vt_vector_registers_arrive, @function
	.balign	16
vt_vector_registers_arrive:
	enter
	.machine push
	.machine z13
	vlm	%v24, %v31, 72(%r1)
	.machine pop
	brasl	%r14, vt_abi_vector_registers
	leave
	.size	vt_vector_registers_arrive, .-vt_vector_registers_arrive

	.data
	.balign	16
	.globl	vt_register_patterns
	.type	vt_register_patterns, @object
/* r2-r6, f0/f2/f4/f6 as the bytes of no value an argument would have; then
   v24-v31. */
vt_register_patterns:
	.irp	n, 2, 3, 4, 5, 6
	.quad	0x0123456789abcd00 + \n
	.endr
	.irp	n, 0, 2, 4, 6
	.quad	0xfedcba9876543200 + \n
	.endr
	.irp	n, 24, 25, 26, 27, 28, 29, 30, 31
	.quad	0x1122334455667700 + \n, 0x8877665544332200 + \n
	.endr
	.size	vt_register_patterns, .-vt_register_patterns

	.section .note.GNU-stack, "", @progbits
