// The stack switch for 32-bit Arm (AAPCS, armhf and armel): runs entry(),
// the second argument, with its stack pointer at top, the first, and
// returns on the caller's stack.
//
// Its call-frame information leads back to the caller through the stack
// pointer that it saved, and marks it as a signal frame, for the reasons
// that stack_switch.cpp gives.
//
// The routine is A32 code, which every Arm of armhf and armel runs.  Its
// callers may be Thumb code too: the linker turns their bl into blx, and
// the routine calls entry() with blx and returns by a load of the pc, both
// of which change to the state that the address names.
#if defined(__arm__)
	.syntax unified
	.arm
	.text
	// Global for the C++ caller, hidden outside the binary: the call
	// binds here at link time, with no PLT entry to go through.
	.globl	factorial_switch_stack
	.hidden	factorial_switch_stack
	.type	factorial_switch_stack, %function
	.p2align 2
factorial_switch_stack:
	.cfi_startproc
	.cfi_signal_frame
	push	{r4, lr}
	.cfi_def_cfa_offset 8
	.cfi_offset r4, -8
	.cfi_offset lr, -4
	// The caller's stack pointer stays in r4, which entry() preserves;
	// the call-frame information reads the caller's frame through it.
	mov	r4, sp
	.cfi_def_cfa_register r4
	// top is 16-byte aligned, more than the 8 bytes that a call needs.
	mov	sp, r0
	blx	r1
	mov	sp, r4
	.cfi_def_cfa_register sp
	pop	{r4, pc}
	.cfi_endproc
	.size	factorial_switch_stack, .-factorial_switch_stack
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
