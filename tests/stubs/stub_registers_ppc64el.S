/*
 * The caller's half of the ppc64el register probe:
 *
 *   void vt_registers_arrive(void)
 *       loads v2-v13, f1-f13, r3-r10 and r11 from vt_register_patterns
 *       (360 bytes, as vt_abi_registers_seen lays them out), calls
 *       vt_abi_registers through its stub, and keeps in vt_register_caller
 *       r1 at the call, then r2 before and after it
 *
 * Every register it loads is volatile: it keeps nothing of its own caller's
 * but r2, lr and r1.
 */
	.abiversion 2
	.machine power8
	.text

#define DW_LR	65

	.globl	vt_registers_arrive
	.type	vt_registers_arrive, @function
	.balign	16
vt_registers_arrive:
	.cfi_startproc
	addis	2, 12, .TOC. - vt_registers_arrive@ha
	addi	2, 2, .TOC. - vt_registers_arrive@l
	.localentry vt_registers_arrive, . - vt_registers_arrive
	mflr	0
	std	0, 16(1)
	.cfi_offset DW_LR, 16
	stdu	1, -32(1)
	.cfi_def_cfa_offset 32
	addis	12, 2, vt_register_caller@toc@ha
	addi	12, 12, vt_register_caller@toc@l
	std	1, 0(12)
	std	2, 8(12)
	addis	12, 2, vt_register_patterns@toc@ha
	addi	12, 12, vt_register_patterns@toc@l
	.irp	n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
	li	0, (\n - 2) * 16
	lvx	\n, 12, 0
	.endr
	.irp	n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
	lfd	\n, 192 + (\n - 1) * 8(12)
	.endr
	.irp	n, 3, 4, 5, 6, 7, 8, 9, 10
	ld	\n, 296 + (\n - 3) * 8(12)
	.endr
	ld	11, 360(12)
	bl	vt_abi_registers
	nop
	addis	12, 2, vt_register_caller@toc@ha
	addi	12, 12, vt_register_caller@toc@l
	std	2, 16(12)
	addi	1, 1, 32
	.cfi_def_cfa_offset 0
	ld	0, 16(1)
	mtlr	0
	.cfi_restore DW_LR
	blr
	.cfi_endproc
	.size	vt_registers_arrive, .-vt_registers_arrive

	.section .note.GNU-stack, "", @progbits
