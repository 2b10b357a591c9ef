// What a deep recursion that reaches the end of its stack says before it ends.
#pragma once

#include "memory_budget.hpp"

#include <stdint.h>

// Filled in before the recursion starts, and read by the handler of the
// overflow, which can neither allocate nor ask anyone.
struct overflow_report {
	int64_t levels;     // activations the input needs
	uint64_t usable;    // bytes of the stack that the recursion has
	memory_limit limit; // what kept the stack from being larger
	char const *detail; // that limit's detail, in static storage
	bool capped;        // the stack is smaller than the levels could need
};

// The memory that the whole recursion would have needed, from the usable
// bytes that it spent by the time it had deepest as its argument: the
// levels it went through, scaled up to all of them.
uint64_t extrapolated_need(int64_t levels, int32_t deepest, uint64_t usable);

// Writes the line for a run that spent its stack with deepest as
// the argument of its deepest level.  Safe in a signal or exception
// handler; the caller then ends the process with status 1.
void report_overflow(overflow_report const &run, int32_t deepest);
