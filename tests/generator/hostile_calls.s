# The hostile library's functions as the program that links its stubs sees
# them: C cannot name them, so their addresses are taken here, in the order
# of the names in hostile_user.c.
	.section	.data.rel.ro, "aw"
	.balign	8
	.globl	vt_hostile_functions
vt_hostile_functions:
	.quad	"9lives", "unix", "linux", "a\"quote", "back\\slash", "ünï"
	.quad	"semi;colon", "with space", "x+y", "a#b", "it's", "a/*b*/c"
	.quad	0

	.section	.note.GNU-stack, "", @progbits
