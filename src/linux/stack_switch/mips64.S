// The stack switch for 64-bit MIPS (the n64 ABI): runs entry(), the second
// argument, with its stack pointer at top, the first, and returns on the
// caller's stack.
//
// Its call-frame information leads back to the caller through the stack
// pointer that it saved, and marks it as a signal frame, for the reasons
// that stack_switch.cpp gives.
//
// Position-independent code finds its global pointer from its own address,
// which n64 passes in $t9: entry() is called through it.  The global
// pointer is a register that a callee preserves, and this routine, which
// reads no global, leaves it alone.  A caller keeps no save area for its
// callee, so the new stack starts at the top itself.
#if defined(__mips64) && _MIPS_SIM == _ABI64
	.text
	// Global for the C++ caller, hidden outside the binary: the call
	// binds here at link time, with no entry in the GOT to go through.
	.globl	factorial_switch_stack
	.hidden	factorial_switch_stack
	.type	factorial_switch_stack, @function
	.p2align 3
	.set	nomips16
	.set	nomicromips
	// Every instruction stands as written, the jump's delay slot too.
	.set	noreorder
	.set	nomacro
	.ent	factorial_switch_stack
factorial_switch_stack:
	.cfi_startproc
	.cfi_signal_frame
	daddiu	$sp, $sp, -16
	.cfi_def_cfa_offset 16
	sd	$ra, 8($sp)
	.cfi_offset $ra, -8
	// The caller's stack pointer stays in $s0, which entry() preserves;
	// the call-frame information reads the caller's frame through it.
	sd	$s0, 0($sp)
	.cfi_offset $s0, -16
	move	$s0, $sp
	.cfi_def_cfa_register $s0
	move	$t9, $a1
	jalr	$t9
	// top is 16-byte aligned, as the stack pointer must always be; set in
	// the delay slot, before entry() starts.
	move	$sp, $a0
	move	$sp, $s0
	.cfi_def_cfa_register $sp
	ld	$s0, 0($sp)
	.cfi_restore $s0
	ld	$ra, 8($sp)
	.cfi_restore $ra
	jr	$ra
	daddiu	$sp, $sp, 16
	.cfi_endproc
	.end	factorial_switch_stack
	.size	factorial_switch_stack, .-factorial_switch_stack
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
