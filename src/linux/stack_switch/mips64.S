// The stack switch for 64-bit MIPS, the n64 ABI.
//
// Position-independent code finds its global pointer from its own address,
// which n64 passes in $t9: entry() is called through it.  The global
// pointer is a register that a callee preserves, and this routine, which
// reads no global, leaves it alone.  A caller keeps no save area for its
// callee, so the new stack starts at the top itself.
#include "asm.h"

#if defined(__mips64) && _MIPS_SIM == _ABI64
	.set	nomips16
	.set	nomicromips
	// Every instruction stands as written, the jump's delay slot too.
	.set	noreorder
	.set	nomacro
FUNCTION_BEGIN(factorial_switch_stack, 3)
	daddiu	$sp, $sp, -16
	.cfi_def_cfa_offset 16
	sd	$ra, 8($sp)
	.cfi_offset $ra, -8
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
FUNCTION_END(factorial_switch_stack)
#endif
