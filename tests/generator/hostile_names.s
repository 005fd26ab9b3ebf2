# A library whose exports have names that are valid in ELF but need care in
# the generator's output: a leading digit, names that the C preprocessor
# predefines, quotes, a backslash, bytes outside ASCII, the assembler's line
# separator, a space, an operator, the assembler's
# comment character, an apostrophe and comment marks; one name at two
# versions. Each returns its own number. vt_rename_me_... and its version are
# there for the cases to rename in a copy (vt_elf_patch).
# Names are only ever written in quotes here, and never in an expression.
	.text

	.globl	vt_hostile_0
	.symver	vt_hostile_0, "9lives@@H_2", remove
	.type	vt_hostile_0, @function
vt_hostile_0:
	movl	$9, %eax
	ret
	.size	vt_hostile_0, .-vt_hostile_0

	.globl	vt_hostile_1
	.symver	vt_hostile_1, "9lives@H_1", remove
	.type	vt_hostile_1, @function
vt_hostile_1:
	movl	$91, %eax
	ret
	.size	vt_hostile_1, .-vt_hostile_1

	.globl	"unix"
	.type	"unix", @function
"unix":
.Lf2:
	movl	$1, %eax
	ret
	.size	"unix", .-.Lf2

	.globl	vt_hostile_3
	.symver	vt_hostile_3, "linux@@H_2", remove
	.type	vt_hostile_3, @function
vt_hostile_3:
	movl	$2, %eax
	ret
	.size	vt_hostile_3, .-vt_hostile_3

	.globl	vt_hostile_4
	.symver	vt_hostile_4, "a\"quote@@H_2", remove
	.type	vt_hostile_4, @function
vt_hostile_4:
	movl	$3, %eax
	ret
	.size	vt_hostile_4, .-vt_hostile_4

	.globl	vt_hostile_5
	.symver	vt_hostile_5, "back\\slash@@H_2", remove
	.type	vt_hostile_5, @function
vt_hostile_5:
	movl	$4, %eax
	ret
	.size	vt_hostile_5, .-vt_hostile_5

	.globl	vt_hostile_6
	.symver	vt_hostile_6, "ünï@@H_2", remove
	.type	vt_hostile_6, @function
vt_hostile_6:
	movl	$5, %eax
	ret
	.size	vt_hostile_6, .-vt_hostile_6

	.globl	vt_hostile_7
	.symver	vt_hostile_7, "semi;colon@@H_3", remove
	.type	vt_hostile_7, @function
vt_hostile_7:
	movl	$6, %eax
	ret
	.size	vt_hostile_7, .-vt_hostile_7

	.globl	vt_hostile_8
	.symver	vt_hostile_8, "with space@@H_3", remove
	.type	vt_hostile_8, @function
vt_hostile_8:
	movl	$7, %eax
	ret
	.size	vt_hostile_8, .-vt_hostile_8


	.globl	vt_hostile_10
	.symver	vt_hostile_10, "x+y@@H_2", remove
	.type	vt_hostile_10, @function
vt_hostile_10:
	movl	$10, %eax
	ret
	.size	vt_hostile_10, .-vt_hostile_10

	.globl	vt_hostile_11
	.symver	vt_hostile_11, "vt_rename_me_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@@H_RENAME_ME_AAAAAAAAAAAAAAAAAAAA", remove
	.type	vt_hostile_11, @function
vt_hostile_11:
	movl	$11, %eax
	ret
	.size	vt_hostile_11, .-vt_hostile_11

	.globl	vt_hostile_12
	.symver	vt_hostile_12, "a#b@@H_2", remove
	.type	vt_hostile_12, @function
vt_hostile_12:
	movl	$13, %eax
	ret
	.size	vt_hostile_12, .-vt_hostile_12

	.globl	vt_hostile_13
	.symver	vt_hostile_13, "it's@@H_2", remove
	.type	vt_hostile_13, @function
vt_hostile_13:
	movl	$14, %eax
	ret
	.size	vt_hostile_13, .-vt_hostile_13

	.globl	vt_hostile_14
	.symver	vt_hostile_14, "a/*b*/c@@H_3", remove
	.type	vt_hostile_14, @function
vt_hostile_14:
	movl	$15, %eax
	ret
	.size	vt_hostile_14, .-vt_hostile_14

	.section	.note.GNU-stack, "", @progbits
