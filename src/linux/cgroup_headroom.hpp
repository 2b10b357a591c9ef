// The headroom of a memory cgroup and of its ancestors in sight.
#pragma once

#include "cgroup_locate.hpp"
#include "memory_budget.hpp"
#include "proc_text.hpp"

// Tightens budget by the headroom of the cgroup in dir and of its ancestors
// up to the top of the hierarchy as mounted, naming the tightest in detail
// (PATH_MAX bytes) by its path below the mount point; returns why not, when
// that cannot be read.
char const *cgroup_headroom(file_set &files, cgroup_files const &table,
                            cgroup_dir const &dir, char *detail,
                            memory_budget *budget);
