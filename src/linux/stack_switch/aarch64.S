// The stack switch for AArch64: runs entry(), the second argument, with its
// stack pointer at top, the first, and returns on the caller's stack.
//
// Its call-frame information leads back to the caller through the stack
// pointer that it saved, and marks it as a signal frame, for the reasons
// that stack_switch.cpp gives.
#if defined(__aarch64__)
	.text
	// Global for the C++ caller, hidden outside the binary: the call
	// binds here at link time, with no PLT or GOT entry to go through.
	.globl	factorial_switch_stack
	.hidden	factorial_switch_stack
	.type	factorial_switch_stack, %function
	.p2align 2
factorial_switch_stack:
	.cfi_startproc
	.cfi_signal_frame
#if defined(__ARM_FEATURE_BTI_DEFAULT)
	hint	#34		// bti c
#endif
	stp	x29, x30, [sp, #-16]!
	.cfi_def_cfa_offset 16
	.cfi_offset x29, -16
	.cfi_offset x30, -8
	// The caller's stack pointer stays in x29, which entry() preserves;
	// the call-frame information reads the caller's frame through it, so
	// that a debugger's backtrace goes on from the new stack to main.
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
	.cfi_endproc
	.size	factorial_switch_stack, .-factorial_switch_stack

#if defined(__ARM_FEATURE_BTI_DEFAULT)
	// Keeps the binary marked for branch target identification.
	.section .note.gnu.property, "a"
	.p2align 3		// ELF64 notes are 8-byte aligned
	.long	4		// n_namesz: "GNU" and its NUL
	.long	16		// n_descsz: one property, padded to 8 bytes
	.long	5		// n_type: NT_GNU_PROPERTY_TYPE_0
	.asciz	"GNU"		// n_name
	.long	0xc0000000	// pr_type: GNU_PROPERTY_AARCH64_FEATURE_1_AND
	.long	4		// pr_datasz: one 32-bit word of flags
	.long	1		// pr_data: BTI (1) alone; no return address is signed
	.p2align 3		// pad pr_data to the 8 bytes of n_descsz
#endif
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
