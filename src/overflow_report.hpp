// What a deep recursion that reaches the end of its stack says before it ends.
#pragma once

#include "memory_budget.hpp"

#include <stdint.h>

// Filled in before the recursion starts, and read by the handler of the
// overflow, which can neither allocate nor ask anyone.
struct overflow_report {
	// The levels, the usable bytes of the stack as what is available, the
	// limit that kept it from being larger and its detail, in static
	// storage; the need is worked out once the stack is spent.
	memory_shortage shortage;
	bool capped; // the stack is smaller than the levels could need
};

// The memory that the whole recursion would have needed, from the usable
// bytes that it spent by the time it had deepest as its argument: the
// levels it went through, scaled up to all of them.
uint64_t extrapolated_need(int64_t levels, int32_t deepest, uint64_t usable);

// Writes the line for a run that spent its stack with deepest as
// the argument of its deepest level.  Safe in a signal or exception
// handler; the caller then ends the process with status 1.
void report_overflow(overflow_report const &run, int32_t deepest);
