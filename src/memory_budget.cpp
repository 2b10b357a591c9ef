// The rule that every platform's budget shares for a limit that cannot be
// read.
#include "memory_budget.hpp"

#include <stdint.h>

memory_budget held_to_fallback(memory_budget budget, char const *unread)
{
	if (unread != nullptr && budget.bytes >= unread_budget_bytes) {
		budget = {unread_budget_bytes, memory_limit::held, unread};
	}
	return budget;
}
