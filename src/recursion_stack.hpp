// A stack of its own for recursions deeper than the ordinary stack can hold.
#pragma once

#include <cstddef>
#include <cstdint>

enum class recursion_status {
	done,     // factorial() ran; number holds the result
	too_deep, // the stack it needs is more than the machine can give
	refused,  // the system would not reserve the stack
};

struct recursion_result {
	recursion_status status;
	std::int64_t levels;     // activations the input needs
	std::uint64_t needed;    // bytes of stack it needs
	std::uint64_t available; // bytes the machine can give, when too_deep
	int error;               // errno of the refusal, when refused
};

// Upper bound on the stack one level of factorial() takes in this build.
extern std::size_t const recursion_level_bytes;

// Calls factorial() once on number.  A shallow recursion runs where it
// stands; a deep one gets a region of memory sized for it, or is turned
// down before any of it runs when that memory is not to be had.
recursion_result run_factorial();

// Runs factorial() on a new region of at least region_bytes with a guard
// below it, whatever the depth; an overflow into the guard ends the process
// with status 1 and a message on standard error.  Returns 0, or the errno
// of a failure to map the region.  If touched is not null it receives how
// many bytes of the region the recursion wrote.
int run_factorial_on_new_stack(std::size_t region_bytes, std::size_t *touched);
