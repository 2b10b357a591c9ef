// Where the process's memory cgroup is: which hierarchy has the controller,
// the path that /proc/self/cgroup names, and its directory on a mount.
#pragma once

#include "line_reader.hpp"
#include "proc_text.hpp"

#include <limits.h>
#include <stddef.h>
#include <sys/types.h>

// What each version of the cgroup file system names, as cgroups(7) and the
// kernel's cgroup-v1/memory.rst and cgroup-v2.rst describe them.
struct cgroup_files {
	char const *mount_type; // in mountinfo
	char const *limit;      // the cgroup's own limit
	char const *high;       // the limit that throttles, or null
	char const *unlimited;  // the word for no limit, or null
	bool limit_everywhere;  // every cgroup of the hierarchy has it
	char const *usage;      // what the cgroup uses, page cache included
	char const *threads;    // the IDs of the threads in the cgroup
	// In memory.stat, for the cgroup and all below it: the file pages
	// on the active and inactive lists, and those of them dirty or under
	// writeback, which the kernel cannot drop at once.
	char const *file_pages[2];
	char const *unclean_pages[2];
	char const *hierarchical; // the tightest limit above, or null
};

inline constexpr cgroup_files v1_files = {
        "cgroup",
        "memory.limit_in_bytes",
        nullptr,
        nullptr,
        true,
        "memory.usage_in_bytes",
        "tasks",
        {"total_active_file", "total_inactive_file"},
        {"total_dirty", "total_writeback"},
        "hierarchical_memory_limit"};
inline constexpr cgroup_files v2_files = {"cgroup2",
                                          "memory.max",
                                          "memory.high",
                                          "max",
                                          false,
                                          "memory.current",
                                          "cgroup.threads",
                                          {"active_file", "inactive_file"},
                                          {"file_dirty", "file_writeback"},
                                          nullptr};

inline constexpr char no_cgroup_dir[] = "cannot find the memory cgroup";
inline constexpr char no_cgroup_file[] =
        "cannot read the memory cgroup's limits";
inline constexpr char no_self_cgroup[] = "cannot read /proc/self/cgroup";

// What /proc/self/cgroup says of the memory controller.
enum class memory_hierarchy {
	none,       // no hierarchy has it: no cgroup limits memory
	v1,         // the v1 hierarchy that lists it
	v2,         // the unified hierarchy, no v1 one having it
	unreadable, // the file could not be read
};

// Finds the process's cgroup of the memory hierarchy in /proc/self/cgroup
// (cgroups(7)) into named: the v1 line that lists the memory controller,
// else the v2 line, as the rest of the kernel's files bear it out.
memory_hierarchy find_cgroup_path(file_set &files, char (&named)[PATH_MAX]);

// A directory's entries, read a block at a time with the kernel's own
// record layout (getdents(2)).
struct dir_block {
	alignas(8) unsigned char entries[4096];
};

// A cgroup's directory: the root, the mount point and the cgroup below it.
struct cgroup_dir {
	char text[PATH_MAX]{};
	size_t length = 0;
	// Root and mount point: the walk up to the ancestors stops there.
	size_t mount_length = 0;
	// The directory as it was when found: another one at the same path,
	// as when another cgroup is bound over the hierarchy, is not it.
	dev_t device = 0;
	ino_t inode = 0;
	// Whether the top of the mount is the root of its v1 hierarchy, so
	// that every ancestor of the cgroup is in sight.
	bool root_in_sight = false;
};

inline dir_path whole(cgroup_dir const &dir)
{
	return {dir.text, dir.length};
}

inline dir_path mount_top(cgroup_dir const &dir)
{
	return {dir.text, dir.mount_length};
}

// What the search for a directory reads with: the files, mountinfo's own
// reader, which stays open while each mount's files are read, and the block
// that a directory is listed into.
struct cgroup_finder {
	file_set *files;
	line_reader *mounts;
	dir_block *block;
};

// Finds the first mount of table's type in /proc/self/mountinfo that has the
// memory controller and shows cgroup_path, and the cgroup's directory on it,
// into *dir.  Sets *found when it is found; returns why not when a limit may
// apply that cannot be read, and null also when the unified hierarchy has no
// memory controller, as then no limit applies.
char const *find_cgroup_dir(cgroup_finder finder, cgroup_files const &table,
                            char const *cgroup_path, cgroup_dir *dir,
                            bool *found);

// Whether dir is still the one found: not gone, and not another at its path.
bool cgroup_dir_unchanged(file_set &files, cgroup_dir const &dir);
