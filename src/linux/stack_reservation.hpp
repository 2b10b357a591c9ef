// A guarded stack's reservation and the steps it is opened in, for its
// fault handler.
#pragma once

#include "stack_units.hpp"

#include <stddef.h>
#include <stdint.h>

// How steps are committed, decided at the process's first commit and kept
// by the record of the run, which lasts as long.
enum class committing { undecided, by_advice, by_writing };

// A reserved stack: the guard, and above it the usable bytes, open from
// open_low up.
struct stack_reservation {
	uintptr_t guard_low;
	uintptr_t guard_high; // the stack's low end
	uintptr_t stack_high;
	unsigned char *stack_low;    // guard_high, to make pointers from
	volatile uintptr_t open_low; // moved down by the fault handler
	committing how;
};

// The address space that usable bytes of stack take while they are set up.
uint64_t span_of(uint64_t usable, page_sizes sizes);

// Commits bytes at start, which are writable: the system charges them to
// this process now, so that every other process's check sees them taken.
// Returns 0 or the errno of the refusal.
int commit(committing *how, unsigned char *start, size_t bytes);

// Reserves usable bytes of stack and opens and commits the first bytes at
// its top; how the record commits is kept from its last stack.  Returns 0,
// no_room_for_stack, or the errno of the refusal.
int reserve_stack(stack_reservation *stack, uint64_t usable, uint64_t first,
                  page_sizes sizes);

// Opens and commits the stack down to low.  Returns 0 or the errno of the
// refusal: ENOMEM where the commit limit, ulimit -d or the count of mappings
// refuses it.
int open_step(stack_reservation *stack, uintptr_t low);

// Gives the stack back.
void release_stack(stack_reservation *stack);
