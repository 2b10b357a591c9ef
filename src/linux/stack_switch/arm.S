// The stack switch for 32-bit Arm, the AAPCS of armhf and armel.
//
// The routine is A32 code, which every Arm of armhf and armel runs.  Its
// callers may be Thumb code too: the linker turns their bl into blx, and
// the routine calls entry() with blx and returns by a load of the pc, both
// of which change to the state that the address names.
#include "asm.h"

#if defined(__arm__)
	.syntax unified
	.arm
FUNCTION_BEGIN(factorial_switch_stack, 2)
	push	{r4, lr}
	.cfi_def_cfa_offset 8
	.cfi_offset r4, -8
	.cfi_offset lr, -4
	mov	r4, sp
	.cfi_def_cfa_register r4
	// top is 16-byte aligned, more than the 8 bytes that a call needs.
	mov	sp, r0
	blx	r1
	mov	sp, r4
	.cfi_def_cfa_register sp
	pop	{r4, pc}
FUNCTION_END(factorial_switch_stack)
#endif
