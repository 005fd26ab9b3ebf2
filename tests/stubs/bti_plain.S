/*
 * Code that an indirect branch must not reach once branch target
 * identification guards its pages, in the program and in the library:
 *
 *   int vt_bti_program_plain(void)         (bti_start.S's module, no pad)
 *   void *vt_bti_plain_address(void)       the address of such code in
 *                                          the library that holds it
 */
	.text
#ifdef VT_BTI_LIBRARY
	.globl	vt_bti_plain_address
	.type	vt_bti_plain_address, %function
vt_bti_plain_address:
	bti	c
	adr	x0, 1f
	ret
	.size	vt_bti_plain_address, .-vt_bti_plain_address
1:	mov	w0, #7
	ret
#else
	.globl	vt_bti_program_plain
	.type	vt_bti_program_plain, %function
vt_bti_program_plain:
	mov	w0, #5
	ret
	.size	vt_bti_program_plain, .-vt_bti_program_plain

/* The program's entry, in place of the C library's start files: the
   dynamic loader reaches it by an indirect branch, so a landing pad. */
	.globl	_start
	.type	_start, %function
_start:
	bti	c
	mov	x29, #0
	mov	x30, #0
	mov	x5, x0			/* the dynamic loader's finaliser */
	ldr	x1, [sp]		/* argc */
	add	x2, sp, #8		/* argv */
	mov	x6, sp			/* the stack's end */
	adrp	x0, main
	add	x0, x0, :lo12:main
	mov	x3, #0
	mov	x4, #0
	bl	__libc_start_main
	brk	#0
	.size	_start, .-_start
#endif

	.section .note.GNU-stack, "", %progbits
	.section .note.gnu.property, "a"
	.balign	8
	.long	4, 16, 5
	.asciz	"GNU"
	.long	0xc0000000, 4, 3	/* AARCH64_FEATURE_1_AND: BTI | PAC */
	.balign	8
