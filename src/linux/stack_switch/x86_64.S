// The stack switch for x86-64, the System V ABI.
#include "asm.h"

#if defined(__x86_64__)
FUNCTION_BEGIN(factorial_switch_stack, 4)
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	// top is 16-byte aligned, as the call below needs it.
	movq	%rdi, %rsp
	callq	*%rsi
	movq	%rbp, %rsp
	.cfi_def_cfa_register %rsp
	popq	%rbp
	.cfi_def_cfa_offset 8
	.cfi_restore %rbp
	ret
FUNCTION_END(factorial_switch_stack)
#endif
