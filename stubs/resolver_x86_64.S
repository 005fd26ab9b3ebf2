/*
 * The first call of a stub: every generated lazy entry jumps here with
 *
 *   %r11      the stub set (struct StubSet, stub_table.h)
 *   (%rsp)    the stub's index in the set
 *   8(%rsp)   the return address into the stub's caller
 *
 * and every register the caller may have passed an argument in still as the
 * caller left it: %rdi %rsi %rdx %rcx %r8 %r9, %rax (the vector register
 * count of a variadic call), %r10 (a static chain), and the vector registers
 * at whatever width the CPU has. The caller's stack above the return address
 * (stack arguments, structs passed by value) is not touched.
 *
 * It saves all of them, lets vek_talvo_stubs_bind find the function (which
 * also fills the stub's slot), restores them, drops the index and jumps to
 * the function, so that the function returns straight to the caller.
 *
 * The vector state is saved with xsavec, else xsave, else fxsave; which one,
 * and the size of its area, is learnt on the first call and kept in
 * save_shape. The area holds only the components saved (ARGUMENT_STATE, as
 * far as XCR0 enables them), never everything the system enables (AMX tile
 * data alone would be 8 KiB).
 */
	.text

/* The state components that can carry arguments: SSE (1), AVX (2) and the
   AVX-512 opmask and upper ZMM halves (5, 6, 7). x87 (0) never does. */
#define ARGUMENT_STATE 0xe6

/* save_shape: area size in bytes << 2 | kind; 0 until learnt. */
#define KIND_FXSAVE 1
#define KIND_XSAVE 2
#define KIND_XSAVEC 3

	.globl	vek_talvo_stubs_resolver
	.hidden	vek_talvo_stubs_resolver
	.type	vek_talvo_stubs_resolver, @function
	.balign	16
vek_talvo_stubs_resolver:
	.cfi_startproc
	/* Two words above the return address: the index, pushed by the lazy
	   entry. */
	.cfi_def_cfa_offset 16
	endbr64
	pushq	%rbp
	.cfi_adjust_cfa_offset 8
	.cfi_rel_offset %rbp, 0
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp	/* CFA = %rbp + 24 from here on */

	/* The integer argument registers, then %rbx (cpuid and the saved kind
	   use it), then the stub set. */
	pushq	%rax			/* -8(%rbp) */
	pushq	%rcx			/* -16 */
	pushq	%rdx			/* -24 */
	pushq	%rsi			/* -32 */
	pushq	%rdi			/* -40 */
	pushq	%r8			/* -48 */
	pushq	%r9			/* -56 */
	pushq	%r10			/* -64 */
	pushq	%rbx			/* -72 */
	.cfi_offset %rbx, -96
	pushq	%r11			/* -80: the stub set */
	subq	$8, %rsp		/* 16-byte aligned for the call below */

	/* %eax: the save shape, learnt once. */
	movl	save_shape(%rip), %eax
	testl	%eax, %eax
	jnz	1f
	call	learn_save_shape
1:
	/* %ebx: the kind, kept across the call; %rax: the area's size. */
	movl	%eax, %ebx
	andl	$3, %ebx
	shrl	$2, %eax
	subq	%rax, %rsp
	andq	$-64, %rsp		/* xsave wants 64, fxsave 16 */

	cmpl	$KIND_FXSAVE, %ebx
	je	2f
	/* The XSAVE header must hold zeros where the instruction leaves
	   bytes alone, or xrstor faults on them. */
	xorl	%eax, %eax
	movq	%rax, 512(%rsp)
	movq	%rax, 520(%rsp)
	movq	%rax, 528(%rsp)
	movq	%rax, 536(%rsp)
	movq	%rax, 544(%rsp)
	movq	%rax, 552(%rsp)
	movq	%rax, 560(%rsp)
	movq	%rax, 568(%rsp)
	movl	$ARGUMENT_STATE, %eax
	xorl	%edx, %edx
	cmpl	$KIND_XSAVEC, %ebx
	jne	3f
	xsavec	(%rsp)
	jmp	4f
3:	xsave	(%rsp)
	jmp	4f
2:	fxsave	(%rsp)
4:
	/* vek_talvo_stubs_bind(set, index): the function to jump to. %rsp is
	   64-byte aligned here, so the call sees the ABI's 16. */
	movq	-80(%rbp), %rdi
	movq	8(%rbp), %rsi
	call	vek_talvo_stubs_bind
	movq	%rax, %r11		/* %r11: the function */

	cmpl	$KIND_FXSAVE, %ebx
	je	5f
	movl	$ARGUMENT_STATE, %eax
	xorl	%edx, %edx
	xrstor	(%rsp)
	jmp	6f
5:	fxrstor	(%rsp)
6:
	leaq	-72(%rbp), %rsp		/* past the saved stub set */
	popq	%rbx
	.cfi_restore %rbx
	popq	%r10
	popq	%r9
	popq	%r8
	popq	%rdi
	popq	%rsi
	popq	%rdx
	popq	%rcx
	popq	%rax
	popq	%rbp
	.cfi_def_cfa %rsp, 16
	.cfi_restore %rbp
	addq	$8, %rsp		/* the index */
	.cfi_def_cfa_offset 8
	jmp	*%r11
	.cfi_endproc
	.size	vek_talvo_stubs_resolver, .-vek_talvo_stubs_resolver

/*
 * Returns the save shape in %eax and keeps it in save_shape. Threads that
 * race here store the same value. Clobbers every integer argument register,
 * %rbx and %r11, all of which the resolver has saved; touches no vector
 * register (none is saved yet).
 *
 * The area's size, for the components in %r8d (ARGUMENT_STATE & XCR0):
 *   xsavec   the compacted form: the legacy area and the header (576 bytes),
 *            then each component in order, at a 64-byte boundary where
 *            cpuid 0xd sub-leaf i says so (ECX bit 1), of its size (EAX);
 *   xsave    the standard form: up to the end of the highest component,
 *            at its fixed offset (EBX) and of its size (EAX);
 *   fxsave   512 bytes.
 */
	.type	learn_save_shape, @function
	.balign	16
learn_save_shape:
	.cfi_startproc
	movl	$1, %eax
	cpuid
	btl	$27, %ecx		/* OSXSAVE: the system saves the XSAVE state */
	jnc	.Lfxsave_shape
	xorl	%ecx, %ecx
	xgetbv				/* %eax: XCR0, the components enabled */
	andl	$ARGUMENT_STATE, %eax
	movl	%eax, %r8d		/* %r8d: the components saved */
	movl	$0xd, %eax
	movl	$1, %ecx
	cpuid
	movl	$KIND_XSAVE, %r10d	/* %r10d: the kind */
	btl	$1, %eax		/* XSAVEC */
	jnc	1f
	movl	$KIND_XSAVEC, %r10d
1:
	/* A test may ask for a lesser kind than the CPU's best. */
	movq	vek_talvo_stubs_test_save_shape@GOTPCREL(%rip), %rdi
	testq	%rdi, %rdi
	jz	2f
	movl	(%rdi), %eax
	andl	$3, %eax
	jz	2f
	cmpl	%r10d, %eax
	ja	2f
	movl	%eax, %r10d
	cmpl	$KIND_FXSAVE, %r10d
	je	.Lfxsave_shape
2:
	movl	$576, %esi		/* %esi: the size so far */
	movl	$2, %r9d		/* %r9d: the component; 0 and 1 lie below 576 */
3:	btl	%r9d, %r8d
	jnc	6f
	movl	$0xd, %eax
	movl	%r9d, %ecx
	cpuid				/* %eax size, %ebx offset, %ecx bit 1 align */
	cmpl	$KIND_XSAVEC, %r10d
	jne	5f
	btl	$1, %ecx
	jnc	4f
	addl	$63, %esi
	andl	$-64, %esi
4:	addl	%eax, %esi
	jmp	6f
5:	addl	%ebx, %eax
	cmpl	%eax, %esi
	jae	6f
	movl	%eax, %esi
6:	incl	%r9d
	cmpl	$8, %r9d
	jb	3b
	shll	$2, %esi
	orl	%r10d, %esi
	movl	%esi, %eax
	jmp	.Lkeep_shape
.Lfxsave_shape:
	movl	$(512 << 2 | KIND_FXSAVE), %eax
.Lkeep_shape:
	movq	vek_talvo_stubs_test_save_shape@GOTPCREL(%rip), %rdi
	testq	%rdi, %rdi
	jz	7f
	movl	%eax, (%rdi)
7:	movl	%eax, save_shape(%rip)
	ret
	.cfi_endproc
	.size	learn_save_shape, .-learn_save_shape

/*
 * Defined only by test programs, which link this part statically: on the
 * way in the kind to use (KIND_*, 0 for the CPU's best; one the CPU lacks is
 * not taken), on the way out the shape learnt. Elsewhere it is undefined,
 * its address is null, and nothing reads it.
 */
	.weak	vek_talvo_stubs_test_save_shape
	.hidden	vek_talvo_stubs_test_save_shape

	.local	save_shape
	.comm	save_shape, 4, 4

	.section .note.GNU-stack, "", @progbits

/* Compatible with indirect branch tracking and shadow stacks: every
   indirect-branch target here starts with endbr64, and calls return. */
	.section .note.gnu.property, "a"
	.balign	8
	.long	4			/* name size */
	.long	16			/* descriptor size */
	.long	5			/* NT_GNU_PROPERTY_TYPE_0 */
	.asciz	"GNU"
	.long	0xc0000002		/* GNU_PROPERTY_X86_FEATURE_1_AND */
	.long	4
	.long	3			/* IBT | SHSTK */
	.balign	8
