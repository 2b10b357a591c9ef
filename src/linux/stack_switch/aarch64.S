// The stack switch for AArch64, the AAPCS64.
#include "asm.h"

#if defined(__aarch64__)
FUNCTION_BEGIN(factorial_switch_stack, 2)
	stp	x29, x30, [sp, #-16]!
	.cfi_def_cfa_offset 16
	.cfi_offset x29, -16
	.cfi_offset x30, -8
	mov	x29, sp
	.cfi_def_cfa_register x29
	// top is 16-byte aligned, as the stack pointer must always be.
	mov	sp, x0
	blr	x1
	mov	sp, x29
	.cfi_def_cfa_register sp
	ldp	x29, x30, [sp], #16
	.cfi_def_cfa_offset 0
	.cfi_restore x29
	.cfi_restore x30
	ret
FUNCTION_END(factorial_switch_stack)
#endif
