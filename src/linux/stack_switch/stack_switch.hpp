// Calls a function on a stack of the caller's choosing and comes back.
#pragma once

#include <stddef.h>

// Runs entry() with its stack in [low, low + size) and returns once entry()
// has returned, back on the caller's stack.  The region must be readable,
// writable and 16-byte aligned at both ends.  Returns false, having run
// nothing, when this platform cannot make the switch.
bool run_on_stack(void *low, size_t size, void (*entry)());
