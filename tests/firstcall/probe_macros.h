/* Assembler macros of the register probe's two sides. */

/* function NAME ... end_function NAME: a global function with unwind
   information that begins, as every indirect-branch target must, with
   endbr64. */
	.macro	function name
	.globl	\name
	.type	\name, @function
	.balign	16
\name:
	.cfi_startproc
	endbr64
	.endm

	.macro	end_function name
	.cfi_endproc
	.size	\name, .-\name
	.endm

/* vectors MOVE, REGISTER, AT: MOVE between each of REGISTER0-7 and its
   64-byte place in the record at %r11 (struct vt_probe_registers); AT is
   "to" to store, "from" to load. */
	.macro	vectors move, register, at
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	.ifc	\at, to
	\move	%\register\n, 64+64*\n(%r11)
	.else
	\move	64+64*\n(%r11), %\register\n
	.endif
	.endr
	.endm
