// The stack switch for 64-bit RISC-V (the LP64 ABIs): runs entry(), the
// second argument, with its stack pointer at top, the first, and returns on
// the caller's stack.
//
// Its call-frame information leads back to the caller through the stack
// pointer that it saved, and marks it as a signal frame, for the reasons
// that stack_switch.cpp gives.
#if defined(__riscv) && __riscv_xlen == 64
	.text
	// Global for the C++ caller, hidden outside the binary: the call
	// binds here at link time, with no PLT entry to go through.
	.globl	factorial_switch_stack
	.hidden	factorial_switch_stack
	.type	factorial_switch_stack, @function
	.p2align 2
factorial_switch_stack:
	.cfi_startproc
	.cfi_signal_frame
	addi	sp, sp, -16
	.cfi_def_cfa_offset 16
	sd	ra, 8(sp)
	.cfi_offset ra, -8
	// The caller's stack pointer stays in s0, which entry() preserves;
	// the call-frame information reads the caller's frame through it.
	sd	s0, 0(sp)
	.cfi_offset s0, -16
	mv	s0, sp
	.cfi_def_cfa_register s0
	// top is 16-byte aligned, as the stack pointer must always be.
	mv	sp, a0
	jalr	a1
	mv	sp, s0
	.cfi_def_cfa_register sp
	ld	s0, 0(sp)
	.cfi_restore s0
	ld	ra, 8(sp)
	.cfi_restore ra
	addi	sp, sp, 16
	.cfi_def_cfa_offset 0
	ret
	.cfi_endproc
	.size	factorial_switch_stack, .-factorial_switch_stack
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
