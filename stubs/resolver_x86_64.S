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
 * and the size of its area, is learnt on the module's first first call
 * (vek_talvo_stubs_learn_save_shape, save_shape_x86_64.cpp, which touches
 * no vector register) and kept in vek_talvo_stubs_save_shape. The area holds
 * only the components saved (ARGUMENT_STATE, as far as XCR0 enables them),
 * never everything the system enables (AMX tile data alone would be 8 KiB).
 */
#include "stub_set_fields.h"

	.text

/* The state components that can carry arguments: SSE (1), AVX (2) and the
   AVX-512 opmask and upper ZMM halves (5, 6, 7). x87 (0) never does. */
#define ARGUMENT_STATE 0xe6

/* vek_talvo_stubs_save_shape: area size in bytes << 2 | kind; 0 until
   learnt. */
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

	/* The integer argument registers, then %rbx (the saved kind uses it),
	   then the stub set. */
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

	/* Once the set's library is open and known to be the build the stubs
	   were made from, the function lies at its recorded offset from the
	   library's load address: found here, with no vector register saved
	   and nothing called (a library calling its own exports through a
	   shim makes hundreds of such first calls). Otherwise, or with no
	   offset recorded, vek_talvo_stubs_bind finds it. The fields are
	   struct StubSet's (stub_set_fields.h); the handle is published after
	   the base, so a handle read means the base is (every load is an
	   acquire here, every store a release). */
	movq	STUB_SET_HANDLE(%r11), %rax		/* %rax: the handle */
	testq	%rax, %rax
	jz	7f
	movq	STUB_SET_BASE(%r11), %rcx		/* %rcx: the load address, 1 or 0 if none */
	cmpq	$1, %rcx
	jbe	7f
	movslq	STUB_SET_OFFSETS(%r11), %rdx		/* %rdx: the offsets, from their field */
	leaq	STUB_SET_OFFSETS(%r11,%rdx), %rdx
	movq	8(%rbp), %rsi		/* %rsi: the index */
	movq	(%rdx,%rsi,8), %rdx	/* %rdx: the function's offset, 0 if none */
	testq	%rdx, %rdx
	jz	7f
	addq	%rcx, %rdx		/* %rdx: the function */
	movslq	STUB_SET_SLOTS(%r11), %rax		/* %rax: the slots, from their field */
	leaq	STUB_SET_SLOTS(%r11,%rax), %rax
	movq	%rdx, (%rax,%rsi,8)	/* the slot, filled */
	movq	%rdx, %r11		/* %r11: the function */
	jmp	6f
7:

	/* %eax: the save shape, learnt once. The learning clobbers only
	   registers saved above (the C calling convention's). */
	movl	vek_talvo_stubs_save_shape(%rip), %eax
	testl	%eax, %eax
	jnz	1f
	call	vek_talvo_stubs_learn_save_shape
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

	.bss
	.balign	4
	.globl	vek_talvo_stubs_save_shape
	.hidden	vek_talvo_stubs_save_shape
	.type	vek_talvo_stubs_save_shape, @object
	.size	vek_talvo_stubs_save_shape, 4
vek_talvo_stubs_save_shape:
	.zero	4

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
