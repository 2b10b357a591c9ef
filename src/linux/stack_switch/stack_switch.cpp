// The stack switch: the C++ side of the routine in assembly that CMake
// picks for the target's ABI, one of the .S files beside this one.
#include "stack_switch.hpp"

#include <stddef.h>
#include <stdint.h>

// The routine's contract is in asm.h.  It is marked as a signal frame: a
// debugger takes a caller whose frame lies below its callee's for a
// corrupt stack, but past a signal frame the stack may change, and the new
// stack may lie either side of the old one.
// Past a signal frame an unwinder looks the caller's rule up at the return
// address itself, not at the address before it, so the call below must not
// be this function's last instruction.
extern "C" void factorial_switch_stack(void *top, void (*entry)());

bool run_on_stack(void *low, size_t size, void (*entry)())
{
	// Every ABI of ours wants at most 16-byte alignment.
	auto const top =
	        (reinterpret_cast<uintptr_t>(low) + size) & ~uintptr_t{15};
	// Not the last instruction: the return comes after it.
	// NOLINTNEXTLINE(performance-no-int-to-ptr): the top of the region.
	factorial_switch_stack(reinterpret_cast<void *>(top), entry);
	return true;
}
