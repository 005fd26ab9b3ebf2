# A library whose exported table has two pointers whose words overlap, as
# only a crafted file has them: the second written 4 bytes into the first;
# and an exported object whose first bytes a pointer written just before it
# fills. No shim can hold either as the library's relocations leave them,
# so none may claim to serve them. (x86-64 only: the relocations are
# written out.)
	.text
	.globl	vt_overlap_first
	.type	vt_overlap_first, @function
vt_overlap_first:
	ret
	.size	vt_overlap_first, .-vt_overlap_first
	.globl	vt_overlap_second
	.type	vt_overlap_second, @function
vt_overlap_second:
	ret
	.size	vt_overlap_second, .-vt_overlap_second

	.data
	.balign	8
	.globl	vt_overlap_table
	.type	vt_overlap_table, @object
	.size	vt_overlap_table, 24
vt_overlap_table:
	.quad	vt_overlap_first
	.reloc	vt_overlap_table + 4, R_X86_64_64, vt_overlap_second
	.quad	0
	.quad	0x1122334455667788

	.balign	8
vt_overlap_before:
	.long	0
	.globl	vt_overlap_straddled
	.type	vt_overlap_straddled, @object
	.size	vt_overlap_straddled, 8
vt_overlap_straddled:
	.reloc	vt_overlap_before, R_X86_64_64, vt_overlap_first
	.quad	0x1122334455667788

	.section .note.GNU-stack, "", @progbits
