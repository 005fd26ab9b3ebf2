/*
 * The register probe's library (probe.h). Each recorder stores %rdi %rsi
 * %rdx %rcx %r8 %r9 %rax %r10 and %xmm0-7 (or %ymm0-7, %zmm0-7) into
 * `arrived' as they are on entry, using only %r11, which carries no
 * argument. Built twice: the older library, from which the stubs and the
 * shim are made, and with VT_PROBE_NEWER the newer one, whose default
 * version of vt_probe_version is VT_3.
 */
#include "probe_macros.h"

	.text

	.macro	recorder name, move, register
	function \name
	leaq	arrived(%rip), %r11
	movq	%rdi, 0(%r11)
	movq	%rsi, 8(%r11)
	movq	%rdx, 16(%r11)
	movq	%rcx, 24(%r11)
	movq	%r8, 32(%r11)
	movq	%r9, 40(%r11)
	movq	%rax, 48(%r11)
	movq	%r10, 56(%r11)
	vectors	\move, \register, to
	.ifnc	\register, xmm
	vzeroupper
	.endif
	ret
	end_function \name
	.endm

	recorder vt_probe_sse, movdqu, xmm
	recorder vt_probe_avx, vmovdqu, ymm
	recorder vt_probe_avx512, vmovdqu64, zmm

	function vt_probe_arrived
	leaq	arrived(%rip), %rax
	ret
	end_function vt_probe_arrived

	.macro	answer name, value
	function \name
	movl	$\value, %eax
	ret
	end_function \name
	.endm

	answer	probe_version_1, 1
	answer	probe_version_2, 2
	.symver	probe_version_1, vt_probe_version@VT_1
#ifdef VT_PROBE_NEWER
	answer	probe_version_3, 3
	.symver	probe_version_2, vt_probe_version@VT_2
	.symver	probe_version_3, vt_probe_version@@VT_3
#else
	.symver	probe_version_2, vt_probe_version@@VT_2
#endif

	.local	arrived
	.comm	arrived, 576, 64

	.section .note.GNU-stack, "", @progbits
