// The stack switch for i386 (the System V ABI of 32-bit x86): runs entry(),
// the second argument, with its stack pointer at top, the first, and
// returns on the caller's stack.
//
// Its call-frame information leads back to the caller through the stack
// pointer that it saved, and marks it as a signal frame, for the reasons
// that stack_switch.cpp gives.
#if defined(__i386__)
	.text
	// Global for the C++ caller, hidden outside the binary: the call
	// binds here at link time, with no PLT entry to go through.
	.globl	factorial_switch_stack
	.hidden	factorial_switch_stack
	.type	factorial_switch_stack, @function
	.p2align 4
factorial_switch_stack:
	.cfi_startproc
	.cfi_signal_frame
#if defined(__CET__)
	endbr32
#endif
	pushl	%ebp
	.cfi_def_cfa_offset 8
	.cfi_offset %ebp, -8
	// The caller's stack pointer stays in %ebp, which entry() preserves;
	// the arguments are read through it before the stack changes.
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
	.cfi_endproc
	.size	factorial_switch_stack, .-factorial_switch_stack

#if defined(__CET__)
	// Keeps the binary marked for indirect-branch tracking and shadow
	// stacks: the switch uses call and ret in pairs only.
	.section .note.gnu.property, "a"
	.p2align 2		// ELF32 notes are 4-byte aligned
	.long	4		// n_namesz: "GNU" and its NUL
	.long	12		// n_descsz: one property
	.long	5		// n_type: NT_GNU_PROPERTY_TYPE_0
	.asciz	"GNU"		// n_name
	.long	0xc0000002	// pr_type: GNU_PROPERTY_X86_FEATURE_1_AND
	.long	4		// pr_datasz: one 32-bit word of flags
	.long	3		// pr_data: IBT (1) and SHSTK (2)
#endif
#endif

// No executable stack, on every target this file is built for.
	.section .note.GNU-stack, "", %progbits
