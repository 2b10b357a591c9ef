// The parts of the Linux memory budget that can be tried on a tree of files.
#pragma once

#include "memory_budget.hpp"

// The budget from the files under root, a prefix put before every absolute
// path such as "/tmp/fixture", without the resource limits: the available
// memory, the commit limit under strict overcommit and the memory cgroup
// with its ancestors; "" means the real system.  When a file that a limit
// needs cannot be read, the limit is held, the bytes are
// unread_budget_bytes, or what was read where that is less, and the detail
// says what could not be read.  The checks of recheck_memory_budget() after
// it read under the same root.
memory_budget memory_budget_from_files(char const *root);

// The headroom under RLIMIT_AS, less the VmSize of root's /proc/self/status,
// and under RLIMIT_DATA, less its VmData; 0 once a limit is used up.  The
// limits are always this process's.  A status that cannot be read gives
// held, as above.
memory_budget memory_budget_from_limits(char const *root);
