// The stack switch: a few instructions of assembly where we have them, and
// ucontext on the other glibc targets.
#include "stack_switch.hpp"

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) || defined(__aarch64__)

// In stack_switch_x86_64.S and stack_switch_aarch64.S: sets the stack
// pointer to top, calls entry and restores the caller's stack pointer.  It
// saves nothing else, since everything entry() may clobber is the caller's
// to save anyway, and it leaves the signal mask alone.
extern "C" void factorial_switch_stack(void *top, void (*entry)());

bool run_on_stack(void *low, size_t size, void (*entry)())
{
	auto const top =
	        (reinterpret_cast<uintptr_t>(low) + size) & ~uintptr_t{15};
	// NOLINTNEXTLINE(performance-no-int-to-ptr): the top of the region.
	factorial_switch_stack(reinterpret_cast<void *>(top), entry);
	return true;
}

#elif defined(__GLIBC__)

#include <ucontext.h>

namespace {

ucontext_t caller_context;
ucontext_t entry_context;

} // namespace

bool run_on_stack(void *low, size_t size, void (*entry)())
{
	if (getcontext(&entry_context) != 0) {
		return false;
	}
	entry_context.uc_stack.ss_sp = low;
	entry_context.uc_stack.ss_size = size;
	entry_context.uc_link = &caller_context;
	makecontext(&entry_context, entry, 0);
	return swapcontext(&caller_context, &entry_context) == 0;
}

#else
#error "no stack switch for this target: add one to stack_switch_*.S"
#endif
