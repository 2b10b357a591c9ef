// The stack switch for i386, the System V ABI of 32-bit x86.
#include "asm.h"

#if defined(__i386__)
FUNCTION_BEGIN(factorial_switch_stack, 4)
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	// The arguments are read through %ebp before the stack changes.
	movl	%esp, %ebp
	.cfi_def_cfa_register %ebp
	movl	12(%ebp), %ecx
	// top is 16-byte aligned, as the call below needs it.
	movl	8(%ebp), %esp
	calll	*%ecx
	movl	%ebp, %esp
	.cfi_def_cfa_register %esp
	popl	%ebp
	.cfi_def_cfa_offset 4
	.cfi_restore %ebp
	ret
FUNCTION_END(factorial_switch_stack)
#endif
