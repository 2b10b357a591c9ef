// The stack switch for x86-64: runs entry(), the second argument, with its
// stack pointer at top, the first, and returns on the caller's stack.
//
// Its call-frame information leads back to the caller through the stack
// pointer that it saved, and marks it as a signal frame, for the reasons
// that stack_switch.cpp gives.
#if defined(__x86_64__)
	.text
	// Global for the C++ caller, hidden outside the binary: the call
	// binds here at link time, with no PLT or GOT entry to go through.
	.globl	factorial_switch_stack
	.hidden	factorial_switch_stack
	.type	factorial_switch_stack, @function
	.p2align 4
factorial_switch_stack:
	.cfi_startproc
	.cfi_signal_frame
#if defined(__CET__)
	endbr64
#endif
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	// The caller's stack pointer stays in %rbp, which entry() preserves;
	// the call-frame information reads the caller's frame through it, so
	// that a debugger's backtrace goes on from the new stack to main.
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
	.cfi_endproc
	.size	factorial_switch_stack, .-factorial_switch_stack

#if defined(__CET__)
	// Keeps the binary marked for indirect-branch tracking and shadow
	// stacks: the switch uses call and ret in pairs only.
	.section .note.gnu.property, "a"
	.p2align 3		// ELF64 notes are 8-byte aligned
	.long	4		// n_namesz: "GNU" and its NUL
	.long	16		// n_descsz: one property, padded to 8 bytes
	.long	5		// n_type: NT_GNU_PROPERTY_TYPE_0
	.asciz	"GNU"		// n_name
	.long	0xc0000002	// pr_type: GNU_PROPERTY_X86_FEATURE_1_AND
	.long	4		// pr_datasz: one 32-bit word of flags
	.long	3		// pr_data: IBT (1) and SHSTK (2)
	.p2align 3		// pad pr_data to the 8 bytes of n_descsz
#endif
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
