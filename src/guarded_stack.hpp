// The stacks a platform provides for the recursion: its own, and fresh ones
// with a guard below.
#pragma once

#include "overflow_report.hpp"

#include <stdint.h>

// Bytes the ordinary stack of the thread may grow to: UINT64_MAX when it
// is unbounded, 0 when that cannot be told.
uint64_t ordinary_stack_bytes();

// The address space beyond its usable bytes that a guarded stack of usable
// bytes takes while it lives: its guard, its alignment and what its
// overflow handler runs on.
uint64_t guarded_stack_overhead(uint64_t usable);

// Whether the address space has room now for a guarded stack of usable
// bytes.
bool guarded_stack_fits(uint64_t usable);

// What run_on_guarded_stack() returns when the address space has no room
// for the stack: no errno has this value.
inline constexpr int no_room_for_stack = -1;

// Runs entry() on a fresh stack of usable bytes and comes back once it has
// returned, the stack given back.  An entry() that runs into the guard below
// the stack makes the process write report's line and exit with status 1,
// number holding the deepest level's argument.  Returns 0, no_room_for_stack,
// or the errno of what else kept it from running entry() at all: ENOMEM
// when the system would not commit that much.
int run_on_guarded_stack(uint64_t usable, overflow_report const *report,
                         void (*entry)());
