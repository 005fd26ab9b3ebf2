# A library whose exported table has two pointers whose words overlap, as
# only a crafted file has them: the second written 4 bytes into the first.
# No shim can hold that table as the library's relocations leave it, so
# none may claim to serve it. (x86-64 only: the relocation is written out.)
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

	.section .note.GNU-stack, "", @progbits
