// Where the recursion runs: where it stands when that is sure to hold it,
// otherwise on a stack of its own, as large as memory allows.
#pragma once

#include "memory_budget.hpp"

#include <stddef.h>
#include <stdint.h>

enum class recursion_status {
	done,     // factorial() ran; number holds the result
	too_deep, // even the smallest frames would need more than there is
	refused,  // the system would not map or commit the stack
};

struct recursion_result {
	recursion_status status;
	// The levels and the least memory that they can take; when too_deep,
	// the stack there could be and the limit that keeps it at that.
	memory_shortage shortage;
	int error; // errno of the refusal, when refused
};

// No build keeps a level in less than its own saved value, so a depth whose
// levels cannot fit at this size is turned down before it starts.
inline constexpr size_t recursion_level_floor = 4;

// No build takes more than this for a level: the ones we have measured take
// 5 to 32 bytes, and sanitized ones up to about 64.  The stack is sized
// for it unless the memory budget is smaller, which then sets the size.
inline constexpr size_t recursion_level_bound = 256;

// The bytes that one step of a deep stack opens where the budget leaves a
// headroom of bytes and the levels still to go need at least need bytes: an
// eighth of the headroom after a margin for the kernel's own bookkeeping, so
// that eight runs that check at once take no more together than each saw,
// in whole units, at most 2 MiB (or one unit, where that is larger) and
// at most need rounded up to a unit; 0 when an eighth is less than one
// unit.
uint64_t stack_step(uint64_t bytes, uint64_t need, uint64_t unit);

// Calls factorial() once on number.  A shallow recursion runs where it
// stands.  A deep one runs on a stack of its own, with as much memory as
// find_memory_budget() says the process can get; a recursion that uses it
// all ends the process with a message on standard error and status 1.
// before_deep_run() is called first, when it is one.
recursion_result run_factorial(void (*before_deep_run)() = nullptr);

// The same for a deep recursion, with budget in place of the process's
// before the run and recheck() in place of its checks during the run.
recursion_result
run_factorial_within(memory_budget const &budget,
                     memory_budget (*recheck)() = recheck_memory_budget);
