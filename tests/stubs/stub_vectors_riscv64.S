/* The riscv64 register probe's callers, in the stub scenario: each loads
   every argument register with its pattern (abi_riscv64_patterns.h) and
   calls the fixture's function through its stub, whose first call it is;
   the fixture answers the mask of registers that did not arrive as loaded.

   vt_rv_registers_arrive: a0-a7, fa0-fa7 and t2.
   vt_rv_vectors_arrive: v0 and v8-v23 at e64 with vl 2, and vxrm 2 (needs
   V). */
#include "abi_riscv64_patterns.h"

	.text

.macro load_v n
	li	t1, VT_RV_PATTERN(\n + 64)
	vmv.s.x	v\n, t1
	addi	t1, t1, 1
	vmv.v.x	v31, t1
	vslideup.vi v\n, v31, 1
.endm

	.globl	vt_rv_registers_arrive
	.hidden	vt_rv_registers_arrive
	.type	vt_rv_registers_arrive, %function
vt_rv_registers_arrive:
	.cfi_startproc
	addi	sp, sp, -16
	.cfi_def_cfa_offset 16
	sd	ra, 8(sp)
	.cfi_offset ra, -8
	.irp	n, 0,1,2,3,4,5,6,7
	li	t1, VT_RV_PATTERN(\n + 8)
	fmv.d.x	fa\n, t1
	.endr
	li	t2, VT_RV_PATTERN(16)
	li	a0, VT_RV_PATTERN(0)
	li	a1, VT_RV_PATTERN(1)
	li	a2, VT_RV_PATTERN(2)
	li	a3, VT_RV_PATTERN(3)
	li	a4, VT_RV_PATTERN(4)
	li	a5, VT_RV_PATTERN(5)
	li	a6, VT_RV_PATTERN(6)
	li	a7, VT_RV_PATTERN(7)
	call	vt_abi_rv_registers
	ld	ra, 8(sp)
	.cfi_restore ra
	addi	sp, sp, 16
	.cfi_def_cfa_offset 0
	ret
	.cfi_endproc
	.size	vt_rv_registers_arrive, .-vt_rv_registers_arrive

/* V's instructions here alone: the file is not marked as needing V. */
	.option	push
	.option	arch, +v
	.globl	vt_rv_vectors_arrive
	.hidden	vt_rv_vectors_arrive
	.type	vt_rv_vectors_arrive, %function
vt_rv_vectors_arrive:
	.cfi_startproc
	addi	sp, sp, -16
	.cfi_def_cfa_offset 16
	sd	ra, 8(sp)
	.cfi_offset ra, -8
	vsetivli zero, 2, e64, m1, ta, ma
	csrwi	vxrm, 2
	load_v	0
	.irp	n, 8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23
	load_v	\n
	.endr
	call	vt_abi_rv_vectors
	ld	ra, 8(sp)
	.cfi_restore ra
	addi	sp, sp, 16
	.cfi_def_cfa_offset 0
	ret
	.cfi_endproc
	.size	vt_rv_vectors_arrive, .-vt_rv_vectors_arrive
	.option	pop

	.section .note.GNU-stack, "", %progbits
