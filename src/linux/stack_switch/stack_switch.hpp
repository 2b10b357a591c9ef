// Calls a function on a stack of the caller's choosing and comes back.
#pragma once

#include <stddef.h>

// Runs entry() with its stack in [low, low + size) and returns once entry()
// has returned, back on the caller's stack.  The region must be readable,
// writable and 16-byte aligned at both ends.  Always returns true: the
// return after the switch keeps the call from being a tail call, so that a
// backtrace from entry() shows this frame.
bool run_on_stack(void *low, size_t size, void (*entry)());
