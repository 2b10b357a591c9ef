// The parts of the Linux memory budget that can be tried on a tree of files.
#pragma once

#include "memory_budget.hpp"

// The budget from the files under root, a prefix such as "/tmp/fixture"
// before every absolute path ("" for the real system), without the resource
// limits: the available memory, the commit limit under strict overcommit and
// the memory cgroup with its ancestors.  A file that a limit needs and that
// cannot be read holds the budget as held_to_fallback() says.  The checks of
// recheck_memory_budget() after it read under the same root.
memory_budget memory_budget_from_files(char const *root);

// The headroom under RLIMIT_AS, less the VmSize of root's /proc/self/status,
// and under RLIMIT_DATA, less its VmData; 0 once a limit is used up.  The
// limits are always this process's; an unread status holds the budget as
// above.
memory_budget memory_budget_from_limits(char const *root);
