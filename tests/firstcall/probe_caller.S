/*
 * The register probe's caller (probe.h): vt_probe_call_WIDTH(values) loads
 * %xmm0-7 (or %ymm0-7, %zmm0-7), %r10, %rax, %r9 %r8 %rcx %rdx %rsi and
 * last %rdi from the values, through %r11, and calls the recorder's stub,
 * as a compiler's call would but with every register the ABI lets carry an
 * argument set, %rax and %r10 among them.
 */
#include "probe_macros.h"

	.text

	.macro	caller name, target, move, register
	function \name
	subq	$8, %rsp		/* the call below sees %rsp 16-byte aligned */
	.cfi_adjust_cfa_offset 8
	movq	%rdi, %r11
	vectors	\move, \register, from
	movq	56(%r11), %r10
	movq	48(%r11), %rax
	movq	40(%r11), %r9
	movq	32(%r11), %r8
	movq	24(%r11), %rcx
	movq	16(%r11), %rdx
	movq	8(%r11), %rsi
	movq	0(%r11), %rdi
	call	\target
	addq	$8, %rsp
	.cfi_adjust_cfa_offset -8
	ret
	end_function \name
	.endm

	caller	vt_probe_call_sse, vt_probe_sse, movdqu, xmm
	caller	vt_probe_call_avx, vt_probe_avx, vmovdqu, ymm
	caller	vt_probe_call_avx512, vt_probe_avx512, vmovdqu64, zmm

	.section .note.GNU-stack, "", @progbits
