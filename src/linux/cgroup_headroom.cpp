// A cgroup's headroom: its limit less its usage, the page cache that the
// kernel would reclaim not counted as used, the tightest on the walk up, and
// in v1 a limit set above the cgroups in sight.
#include "cgroup_headroom.hpp"

#include "cgroup_locate.hpp"
#include "memory_budget.hpp"
#include "proc_text.hpp"
#include "unsigned_arithmetic.hpp"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>

namespace {

char const stat_file[] = "memory.stat";
char const hidden_limit[] =
        "cannot read the usage of a memory cgroup out of sight";

// v1 says "no limit" with the largest count of pages times the page size:
// on a 64-bit kernel just below 2^63 for any page size, which no real limit
// comes near.  (A 32-bit kernel's is about 2^43, taken as a limit of 8 TiB
// that is never the tightest.)
constexpr uint64_t v1_unlimited_from = uint64_t{1} << 62U;

uint64_t smaller(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
}

// A line of the cgroup's memory.stat; false when it has none or the file
// cannot be read.
bool read_stat(file_set &files, dir_path dir, char const *key, uint64_t *value)
{
	key_value field = {key, 0, false};
	if (!read_keys(files, dir, stat_file, &field, 1)) {
		return false;
	}
	*value = field.bytes;
	return field.found;
}

// The page cache of the cgroup that the kernel reclaims before it runs out:
// its clean file pages, active and inactive.  Not v2's file nor v1's cache,
// which hold shared memory and tmpfs pages, which cannot go without swap.
// 0 when the file or its lines are missing; false when it cannot be read.
//	memory.stat (cgroup-v2.rst): active_file 10485760
bool reclaimable_cache(file_set &files, cgroup_files const &table, dir_path dir,
                       uint64_t *bytes)
{
	key_value fields[] = {{table.file_pages[0], 0, false},
	                      {table.file_pages[1], 0, false},
	                      {table.unclean_pages[0], 0, false},
	                      {table.unclean_pages[1], 0, false}};
	*bytes = 0;
	if (!read_keys(files, dir, stat_file, fields,
	               sizeof fields / sizeof *fields)) {
		return errno == ENOENT;
	}
	*bytes = headroom(saturating_add(fields[0].bytes, fields[1].bytes),
	                  saturating_add(fields[2].bytes, fields[3].bytes));
	return true;
}

// One level of the walk up.
struct level {
	uint64_t room;  // its headroom, UINT64_MAX without a limit
	uint64_t limit; // its own limit, UINT64_MAX without one
	memory_limit binds;
};

// The level of the cgroup in dir; why not, when its files cannot be read.
char const *level_headroom(file_set &files, cgroup_files const &table,
                           dir_path dir, level *out)
{
	uint64_t limit = UINT64_MAX;
	uint64_t n = 0;
	number_file const own =
	        read_number(files, dir, table.limit, table.unlimited, &n);
	if (own == number_file::number) {
		limit = n;
	} else if (own == number_file::failed ||
	           (own == number_file::missing && table.limit_everywhere)) {
		// A v2 cgroup lacks the file where its parent does not pass
		// the controller on, and the root.
		return no_cgroup_file;
	}
	// Above memory.high the kernel does not refuse memory but throttles
	// and reclaims, and a deep run would crawl: it binds as a limit too.
	// Where it is missing, as memory.max may be, it sets no limit.
	out->binds = memory_limit::cgroup;
	if (table.high != nullptr) {
		number_file const high = read_number(files, dir, table.high,
		                                     table.unlimited, &n);
		if (high == number_file::failed) {
			return no_cgroup_file;
		}
		if (high == number_file::number && n < limit) {
			limit = n;
			out->binds = memory_limit::cgroup_high;
		}
	}
	out->room = UINT64_MAX;
	out->limit = limit;
	if (limit == UINT64_MAX ||
	    (table.unlimited == nullptr && limit >= v1_unlimited_from)) {
		out->limit = UINT64_MAX;
		return nullptr;
	}
	uint64_t used = 0;
	if (read_number(files, dir, table.usage, nullptr, &used) !=
	    number_file::number) {
		return no_cgroup_file;
	}
	// The usage counts the page cache of files read and written, and the
	// kernel reclaims the clean part of it before it runs out: that much
	// is still to be had, as container runtimes count it too.
	uint64_t cache = 0;
	if (!reclaimable_cache(files, table, dir, &cache)) {
		return no_cgroup_file;
	}
	used = used > cache ? used - cache : 0;
	out->room = headroom(limit, used);
	return nullptr;
}

// The directory above dir's, no higher than the mount's top; false at it.
bool parent(cgroup_dir const &top, size_t *length)
{
	if (*length <= top.mount_length) {
		return false;
	}
	do {
		--*length;
	} while (*length > top.mount_length && top.text[*length] != '/');
	return true;
}

} // namespace

char const *cgroup_headroom(file_set &files, cgroup_files const &table,
                            cgroup_dir const &dir, char *detail,
                            memory_budget *budget)
{
	// v1: the tightest limit of the leaf and of all its ancestors, some
	// of which a container may not see.  With all of them in sight it is
	// the tightest of those read below, and not read: memory.stat is the
	// dearest file that a check reads.
	uint64_t hierarchical = UINT64_MAX;
	if (table.hierarchical != nullptr && !dir.root_in_sight &&
	    !read_stat(files, whole(dir), table.hierarchical, &hierarchical)) {
		return no_cgroup_file;
	}
	level tightest = {UINT64_MAX, UINT64_MAX, memory_limit::cgroup};
	size_t tightest_length = 0;
	size_t length = dir.length;
	do {
		level here = {0, UINT64_MAX, memory_limit::cgroup};
		char const *const unread =
		        level_headroom(files, table, {dir.text, length}, &here);
		if (unread != nullptr) {
			return unread;
		}
		if (here.room < tightest.room) {
			tightest.room = here.room;
			tightest.binds = here.binds;
			tightest_length = length;
		}
		tightest.limit = smaller(tightest.limit, here.limit);
	} while (parent(dir, &length));
	// A limit tighter than every one in sight is set above them, where
	// the usage that it holds to, siblings' included, cannot be read.
	char const *const hidden =
	        hierarchical < tightest.limit &&
	                        hierarchical < v1_unlimited_from
	                ? hidden_limit
	                : nullptr;
	if (tightest.room == UINT64_MAX) {
		return hidden;
	}
	size_t detail_length = 0;
	if (tightest_length == dir.mount_length) {
		append(detail, PATH_MAX, &detail_length, "/", 1);
	} else {
		append(detail, PATH_MAX, &detail_length,
		       dir.text + dir.mount_length,
		       tightest_length - dir.mount_length);
	}
	tighten(budget, tightest.room, tightest.binds, detail);
	return hidden;
}
