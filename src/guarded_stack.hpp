// The stacks a platform provides for the recursion: its own, and fresh ones
// with a guard below, which grow in steps that the caller decides.
#pragma once

#include "stack_units.hpp"

#include <stdint.h>

// Bytes the ordinary stack of the thread may grow to: UINT64_MAX when it
// is unbounded, 0 when that cannot be told.
uint64_t ordinary_stack_bytes();

// The page sizes that stacks here follow, read from the system on each call.
page_sizes system_page_sizes();

// The address space beyond its usable bytes that a guarded stack of usable
// bytes takes while it lives: its guard, its alignment and what its
// overflow handler runs on.
uint64_t guarded_stack_overhead(uint64_t usable, page_sizes sizes);

// Whether the address space has room now for a guarded stack of usable
// bytes.
bool guarded_stack_fits(uint64_t usable, page_sizes sizes);

// What run_on_guarded_stack() returns when the address space has no room
// for the stack: no errno has this value.
inline constexpr int no_room_for_stack = -1;

// How a run on a guarded stack came to its end before entry() returned.
enum class stack_end {
	guard,           // the recursion ran into the guard below its stack
	no_step,         // the caller would open no more of it
	refused,         // the system would not open or commit the next step
	no_signal_stack, // nor give the fault's handler a stack of its own
	no_handler,      // nor let the handler take the fault
};

// What the caller decides while the recursion runs.  Both are called from
// the fault's handler, a signal handler on Linux, with no way to be given
// the caller's state: they reach it themselves, and allocate nothing, take
// no lock and use no stdio.
struct stack_growth {
	// The bytes that may be opened next below the open bytes at the top
	// of the stack, in whole units of the stack; 0 when none may.
	uint64_t (*next_step)(uint64_t open);
	// Writes the line of a run that ends as how says, with bytes of its
	// stack open, or with no_signal_stack or no_handler the bytes of the
	// handler's stack, and error the errno of a refusal; the process then
	// ends with status 1.
	void (*stop)(stack_end how, uint64_t bytes, int error);
};

// Runs entry() on a fresh stack of usable bytes, laid out for sizes, and
// comes back once it has returned, the stack given back.  Where the
// platform lets the caller decide how the stack grows (Linux), first bytes
// at its top are committed at the start and each step below is opened and
// committed when the recursion reaches it and growth->next_step() allows
// it, so that what a step grants is memory taken at once; elsewhere the
// system commits the stack as it is touched.  A run that can go no further,
// or whose fault the system will not give a stack to be handled on, calls
// growth->stop() and exits with status 1.  Returns 0, no_room_for_stack, or
// the errno of what else kept it from running entry() at all: ENOMEM when
// the system would not open or commit the first step.
int run_on_guarded_stack(uint64_t usable, uint64_t first, page_sizes sizes,
                         stack_growth const *growth, void (*entry)());
