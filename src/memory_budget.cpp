// What every platform's memory budget shares: the arithmetic of headroom and
// the rule for a limit that cannot be read.
#include "memory_budget.hpp"

#include <stdint.h>

uint64_t headroom(uint64_t limit, uint64_t used)
{
	return limit > used ? limit - used : 0;
}

uint64_t saturating_add(uint64_t a, uint64_t b)
{
	return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t saturating_multiply(uint64_t a, uint64_t b)
{
	return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

memory_budget held_to_fallback(memory_budget budget, char const *unread)
{
	if (unread != nullptr && budget.bytes >= unread_budget_bytes) {
		budget = {unread_budget_bytes, memory_limit::held, unread};
	}
	return budget;
}
