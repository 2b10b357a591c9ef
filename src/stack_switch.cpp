// The stack switch: the C++ side of the routine in assembly that CMake
// picks for the target's ABI, one of stack_switch_*.S.
#include "stack_switch.hpp"

#include <stddef.h>
#include <stdint.h>

// Sets the stack pointer to top, calls entry and restores the caller's
// stack pointer.  It saves nothing else, since everything entry() may
// clobber is the caller's to save anyway, and it leaves the signal mask
// alone.
extern "C" void factorial_switch_stack(void *top, void (*entry)());

bool run_on_stack(void *low, size_t size, void (*entry)())
{
	// Every ABI of ours wants at most 16-byte alignment.
	auto const top =
	        (reinterpret_cast<uintptr_t>(low) + size) & ~uintptr_t{15};
	// The call is not the last instruction here, as the return below
	// comes after it: the routine is a signal frame to unwinders, which
	// then look this function's rule up at the return address itself.
	// NOLINTNEXTLINE(performance-no-int-to-ptr): the top of the region.
	factorial_switch_stack(reinterpret_cast<void *>(top), entry);
	return true;
}
