// Which cgroup lists the process, and the search for it below a mount.
#pragma once

#include "cgroup_locate.hpp"
#include "proc_text.hpp"

#include <stddef.h>

// Whether the cgroup of dir holds this process: its cgroup.procs
// (cgroups(7)) lists the process, or, where that cannot be read, as in a
// threaded cgroup (EOPNOTSUPP), its list of threads has the main thread,
// whose ID is the process's.  One whose lists cannot be read at all is
// never taken for the process's.
bool lists_this_process(file_set &files, cgroup_files const &table,
                        dir_path dir);

// Looks depth levels below the mount's top in *dir for the directory that,
// with cgroup_path put after it, lists this process, and leaves its length
// in dir->length.
bool search_cgroup(cgroup_finder finder, cgroup_files const &table,
                   char const *cgroup_path, size_t depth, cgroup_dir *dir);
