// The stack switch for 64-bit little-endian POWER, the ELFv2 ABI.
//
// ELFv2 wants a callee's address in r12, from which its global entry point
// finds its TOC pointer, and its caller's TOC pointer back in r2 after the
// call, saved at 24 bytes into the caller's frame.  A frame starts with its
// back chain, the stack pointer of the frame before it; the minimal frame
// of 32 bytes, below the new top, holds the back chain, the slots in which
// entry() saves the condition and link registers, and the TOC pointer.
#include "asm.h"

#if defined(__powerpc64__) && _CALL_ELF == 2
	.abiversion 2
FUNCTION_BEGIN(factorial_switch_stack, 4)
	// A frame of 48 bytes on the caller's stack: the minimal 32, and r31,
	// which keeps the caller's stack pointer, in the 16 at its top.  The
	// return address goes where the caller's frame keeps it for us.
	mflr	%r0
	std	%r0, 16(%r1)
	.cfi_offset lr, 16
	std	%r31, -8(%r1)
	.cfi_offset %r31, -8
	stdu	%r1, -48(%r1)
	.cfi_def_cfa_offset 48
	mr	%r31, %r1
	.cfi_def_cfa_register %r31
	// top is 16-byte aligned, as the stack pointer must always be.
	addi	%r1, %r3, -32
	std	%r31, 0(%r1)
	std	%r2, 24(%r1)
	mr	%r12, %r4
	mtctr	%r12
	bctrl
	ld	%r2, 24(%r1)
	mr	%r1, %r31
	.cfi_def_cfa_register %r1
	ld	%r31, 40(%r1)
	.cfi_restore %r31
	addi	%r1, %r1, 48
	.cfi_def_cfa_offset 0
	ld	%r0, 16(%r1)
	mtlr	%r0
	.cfi_restore lr
	blr
FUNCTION_END(factorial_switch_stack)
#endif
