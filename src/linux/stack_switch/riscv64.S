// The stack switch for 64-bit RISC-V, the LP64 ABIs.
#include "asm.h"

#if defined(__riscv) && __riscv_xlen == 64
FUNCTION_BEGIN(factorial_switch_stack, 2)
	addi	sp, sp, -16
	.cfi_def_cfa_offset 16
	sd	ra, 8(sp)
	.cfi_offset ra, -8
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
FUNCTION_END(factorial_switch_stack)
#endif
