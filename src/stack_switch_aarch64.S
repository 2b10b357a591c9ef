// The stack switch for AArch64: runs entry(), the second argument, with its
// stack pointer at top, the first, and returns on the caller's stack.
#if defined(__aarch64__)
	.text
	.globl	factorial_switch_stack
	.type	factorial_switch_stack, %function
	.p2align 2
factorial_switch_stack:
	.cfi_startproc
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
	.p2align 3
	.long	4
	.long	16
	.long	5
	.asciz	"GNU"
	.long	0xc0000000
	.long	4
	.long	1
	.p2align 3
#endif
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
