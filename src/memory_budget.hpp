// How much more memory this process can get, from every limit that binds it.
#pragma once

#include <stdint.h>

// Bytes this process can still map and touch: the tightest of the memory the
// system has available, the commit limit under strict overcommit, the limits
// of its cgroups (v1 and v2) and its RLIMIT_AS and RLIMIT_DATA.  UINT64_MAX
// when none of them applies.  Every source is best effort: one that cannot be
// read or makes no sense sets no limit.  Not reentrant: files are read
// through one static buffer.
uint64_t memory_budget();

// The same from the files under root, a prefix put before every absolute path
// such as "/tmp/fixture", without the resource limits; "" means the real
// system, and only then does a missing MemAvailable fall back to sysinfo().
uint64_t memory_budget_from_files(char const *root);

// The headroom under RLIMIT_AS, less the VmSize of root's /proc/self/status,
// and under RLIMIT_DATA, less its VmData; 0 once a limit is used up and
// UINT64_MAX when both are unlimited.  The limits are always this process's.
uint64_t memory_budget_from_limits(char const *root);
