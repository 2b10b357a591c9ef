// The stack switch for 64-bit IBM Z, the s390x ELF ABI.
//
// A caller leaves its callee a register save area of 160 bytes at its
// stack pointer, so the new stack pointer lies that far below the new top,
// with the back chain, the caller's stack pointer, in the area's first
// doubleword.  The call-frame address is the caller's stack pointer plus
// those 160 bytes.
#include "asm.h"

#if defined(__s390x__)
FUNCTION_BEGIN(factorial_switch_stack, 3)
	// r13, which keeps the caller's stack pointer, the return address and
	// the stack pointer, in the caller's save area for them.
	stmg	%r13, %r15, 104(%r15)
	.cfi_offset %r13, -56
	.cfi_offset %r14, -48
	.cfi_offset %r15, -40
	lgr	%r13, %r15
	.cfi_def_cfa_register %r13
	// top is 16-byte aligned, more than the 8 bytes that a frame needs.
	lay	%r15, -160(%r2)
	stg	%r13, 0(%r15)
	basr	%r14, %r3
	lmg	%r13, %r15, 104(%r13)
	.cfi_def_cfa_register %r15
	.cfi_restore %r13
	.cfi_restore %r14
	.cfi_restore %r15
	br	%r14
FUNCTION_END(factorial_switch_stack)
#endif
