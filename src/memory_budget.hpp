// How much more memory this process can get, and which limit says so.
#pragma once

#include <stdint.h>

// The limit that sets a budget, as the shortage line names it.
enum class memory_limit {
	none,          // nothing limits the process
	free_memory,   // the memory the system has available
	commit_limit,  // the system's commit limit, under strict accounting
	cgroup,        // a memory cgroup; the detail is its path
	cgroup_high,   // the same, by its memory.high, below its memory.max
	ulimit_v,      // RLIMIT_AS
	ulimit_d,      // RLIMIT_DATA
	job_object,    // the memory limits of a Windows job
	address_space, // no hole in the address space is larger
	held,          // a limit could not be read, so the run is held to
	               // unread_budget_bytes; the detail says which
};

struct memory_budget {
	uint64_t bytes;     // UINT64_MAX when the limit is none
	memory_limit limit; // the tightest one
	char const *detail; // never null; "" when the limit has none
};

// A recursion that memory does not hold, as the shortage line tells it: one
// record from the recursion to the line.
struct memory_shortage {
	int64_t levels;     // activations the input needs
	uint64_t needed;    // the memory that they need, in bytes
	uint64_t available; // the memory there is for them
	memory_limit limit; // what keeps it at that
	char const *detail; // that limit's detail, never null
};

inline constexpr memory_budget no_memory_limit = {UINT64_MAX,
                                                  memory_limit::none, ""};

// Where a limit that applies cannot be read, the budget is never taken to
// be unlimited: a deep recursion may then use what any process is promised
// for its stack, and no more.
inline constexpr uint64_t unread_budget_bytes = uint64_t{8} << 20U;

// Keeps the tighter of budget and bytes, the latter set by limit.
inline void tighten(memory_budget *budget, uint64_t bytes, memory_limit limit,
                    char const *detail = "")
{
	if (bytes < budget->bytes) {
		*budget = {bytes, limit, detail};
	}
}

// Where unread names a limit that could not be read, the budget held to
// unread_budget_bytes with unread as its detail, unless it is tighter.
memory_budget held_to_fallback(memory_budget budget, char const *unread);

// The budget of this process now: the tightest of every limit that binds
// it, each read through the platform's own interfaces.  Not reentrant.
memory_budget find_memory_budget();

// The budget again while a deep recursion runs, read from where
// find_memory_budget() found it: what could not be read then still holds,
// and a process moved to another memory cgroup is held to the limits there.
// The limits that count no memory the process takes, the address space and
// the promised stack, are not asked again.  Safe in a signal handler once
// find_memory_budget() has run: it allocates nothing, takes no lock, uses no
// stdio and keeps what it reads in static storage, apart from the budget
// found before the run.
memory_budget recheck_memory_budget();
