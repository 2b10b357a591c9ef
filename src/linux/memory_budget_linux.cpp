// Finds how much more memory a Linux process can get, from /proc, the cgroup
// files and its resource limits.
//
// The answer decides whether a deep recursion may start, and it is wanted
// when the stack may be only a few kilobytes, so nothing here takes more than
// a few hundred bytes of it: every file is read through static buffers.
// Sizes are 64-bit on every target and saturate instead of wrapping, so that
// a 32-bit build reads the same limits as a 64-bit one.
//
// A limit that applies but cannot be read is never taken as no limit: each
// reader returns why it could not read, the first reason is kept, and the
// budget is then held to what any process is promised for its stack.  That is
// told apart from a limit that does not apply: no memory controller in the
// hierarchy, a cgroup without a limit of its own, or a limit of "max".
#include "memory_budget_linux.hpp"

#include "cgroup_headroom.hpp"
#include "cgroup_locate.hpp"
#include "line_reader.hpp"
#include "memory_budget.hpp"
#include "proc_text.hpp"
#include "unsigned_arithmetic.hpp"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

char const meminfo_file[] = "proc/meminfo";
char const overcommit_file[] = "proc/sys/vm/overcommit_memory";
char const status_file[] = "proc/self/status";

char const no_meminfo[] = "cannot read /proc/meminfo";
char const no_overcommit[] = "cannot read /proc/sys/vm/overcommit_memory";
char const no_status[] = "cannot read /proc/self/status";
char const no_rlimits[] = "cannot read the resource limits";

// The real system's root, for the figures that are always this process's.
char const real_root[] = "";

// Everything that a reading of the budget works with.  Static: the fault
// handler reads it on a small signal stack, and a run may start on a few
// kilobytes of stack.  All zero until a reading starts, so that it costs the
// start of the program nothing.
struct reading {
	file_set files;
	char mount_text[PATH_MAX + 256]{};
	line_reader mounts; // through mount_text
	// The process's cgroup as /proc/self/cgroup names it at the last
	// reading of the file, and as it named it when it was last found,
	// and of which hierarchy.
	char named_path[PATH_MAX]{};
	char cgroup_path[PATH_MAX]{};
	memory_hierarchy hierarchy = memory_hierarchy::none;
	cgroup_dir dir;
	// The hierarchy that dir was found in, or null when none limits the
	// process or it could not be found, and then why not.
	cgroup_files const *table = nullptr;
	char const *cgroup_unread = nullptr;
	// What could not be read when the budget was found, which still
	// holds for every check during the run.
	char const *unread_before_run = nullptr;
	// The detail of the budget found before the run, kept to its end.
	char found_detail[PATH_MAX]{};
	union scratch {
		// As deep as the search goes, each level reads its directory
		// again from where it was.
		dir_block block;
		// The detail of the latest check, wanted only until the next:
		// a buffer of its own would take from what a data limit
		// leaves the stack.
		char checked_detail[PATH_MAX];
	} scratch{};
};

// The readers are given their buffers here, not by an initializer, so that
// the reading stays all zero and out of the program file.
reading &budget_reading()
{
	static constinit reading r;
	r.files.reader.use_buffer(r.files.text, sizeof r.files.text);
	r.mounts.use_buffer(r.mount_text, sizeof r.mount_text);
	return r;
}

char const *first_of(char const *a, char const *b)
{
	return a != nullptr ? a : b;
}

// Finds the process's memory cgroup of the hierarchy that
// find_cgroup_path() found, from the path that it named, and tightens
// budget by its headroom and its ancestors', named in detail; returns why
// not, when a limit may apply that cannot be read.  What it finds, or why
// it could not, holds for the checks during the run until the process is
// found elsewhere.
char const *cgroup_limits_of(reading &r, memory_hierarchy hierarchy,
                             char *detail, memory_budget *budget)
{
	cgroup_finder const finder = {&r.files, &r.mounts, &r.scratch.block};
	// A process moved after the file was read is listed in no cgroup of
	// the path that it named: where the file names another now, that is
	// looked for once more.
	for (int tries = 2;; --tries) {
		r.table = nullptr;
		r.hierarchy = hierarchy;
		r.cgroup_unread = nullptr;
		r.cgroup_path[0] = '\0';
		if (hierarchy == memory_hierarchy::unreadable) {
			return no_self_cgroup;
		}
		if (hierarchy == memory_hierarchy::none) {
			return nullptr;
		}
		memcpy(r.cgroup_path, r.named_path, sizeof r.cgroup_path);
		cgroup_files const &table =
		        hierarchy == memory_hierarchy::v1 ? v1_files : v2_files;
		bool found = false;
		char const *const unread = find_cgroup_dir(
		        finder, table, r.cgroup_path, &r.dir, &found);
		if (found) {
			r.table = &table;
			return cgroup_headroom(r.files, table, r.dir, detail,
			                       budget);
		}
		r.cgroup_unread = unread;
		if (unread != no_cgroup_dir || tries == 1) {
			return unread;
		}
		hierarchy = find_cgroup_path(r.files, r.named_path);
		if (hierarchy == r.hierarchy &&
		    strcmp(r.named_path, r.cgroup_path) == 0) {
			return unread;
		}
	}
}

// The same, for a check during the run: the cgroup that /proc/self/cgroup
// names now is found again only where it is not the one found before, or
// that one's directory is gone or another in its place, as when the process
// was moved, its cgroup renamed or another cgroup bound over it.  Reading
// the file and looking at the directory cost a check little; the search
// through the mounts is done again only then.
char const *cgroup_limits_now(reading &r, char *detail, memory_budget *budget)
{
	memory_hierarchy const hierarchy =
	        find_cgroup_path(r.files, r.named_path);
	if (hierarchy == memory_hierarchy::unreadable) {
		return no_self_cgroup;
	}
	bool const same = hierarchy == r.hierarchy &&
	                  (hierarchy == memory_hierarchy::none ||
	                   strcmp(r.named_path, r.cgroup_path) == 0);
	if (!same ||
	    (r.table != nullptr && !cgroup_dir_unchanged(r.files, r.dir))) {
		return cgroup_limits_of(r, hierarchy, detail, budget);
	}
	return r.table != nullptr ? cgroup_headroom(r.files, *r.table, r.dir,
	                                            detail, budget)
	                          : r.cgroup_unread;
}

// Tightens budget by the memory available and, under strict overcommit,
// the headroom under the commit limit; returns the first of what could not
// be read.
char const *system_limits(file_set &files, memory_budget *budget)
{
	key_value fields[] = {{"MemAvailable", 0, false},
	                      {"CommitLimit", 0, false},
	                      {"Committed_AS", 0, false}};
	char const *unread = nullptr;
	if (!read_keys(files, proc_dir(files), meminfo_file, fields,
	               sizeof fields / sizeof *fields) ||
	    !fields[0].found) {
		unread = no_meminfo;
	} else {
		tighten(budget, fields[0].bytes, memory_limit::free_memory);
	}

	// Under strict overcommit a mapping fails once the commit limit is
	// reached, however much memory is free.
	uint64_t mode = 0;
	if (read_number(files, proc_dir(files), overcommit_file, nullptr,
	                &mode) != number_file::number) {
		return first_of(unread, no_overcommit);
	}
	if (mode == 2) {
		if (!fields[1].found || !fields[2].found) {
			return no_meminfo;
		}
		tighten(budget, headroom(fields[1].bytes, fields[2].bytes),
		        memory_limit::commit_limit);
	}
	return unread;
}

// Tightens budget by the headroom under the address space limit as, less
// VmSize, and the data limit data, less VmData, of the status in dir, each
// where it is set; returns why not, when the status cannot be read, or
// when it lacks VmData or, unless data_only, VmSize.
char const *status_headroom(file_set &files, dir_path dir, rlim_t as,
                            rlim_t data, bool data_only, memory_budget *budget)
{
	key_value fields[] = {{"VmData", 0, false}, {"VmSize", 0, false}};
	size_t const count = data_only ? 1 : 2;
	if (!read_keys(files, dir, status_file, fields, count)) {
		return no_status;
	}
	for (size_t i = 0; i < count; ++i) {
		if (!fields[i].found) {
			return no_status;
		}
	}
	if (as != RLIM_INFINITY) {
		tighten(budget, headroom(as, fields[1].bytes),
		        memory_limit::ulimit_v);
	}
	if (data != RLIM_INFINITY) {
		tighten(budget, headroom(data, fields[0].bytes),
		        memory_limit::ulimit_d);
	}
	return nullptr;
}

char const *or_empty(char const *root)
{
	return root != nullptr ? root : real_root;
}

// The files' part of the budget under the reading's root, and in *unread
// the first of what could not be read.
memory_budget budget_from_files(reading &r, char const **unread)
{
	memory_budget budget = no_memory_limit;
	*unread = system_limits(r.files, &budget);
	memory_hierarchy const hierarchy =
	        find_cgroup_path(r.files, r.named_path);
	*unread = first_of(*unread, cgroup_limits_of(r, hierarchy,
	                                             r.found_detail, &budget));
	return budget;
}

// The resource limits' part, with the status under root, likewise.
memory_budget budget_from_limits(reading &r, char const *root,
                                 char const **unread)
{
	memory_budget budget = no_memory_limit;
	*unread = nullptr;
	struct rlimit as = {};
	struct rlimit data = {};
	if (getrlimit(RLIMIT_AS, &as) != 0 ||
	    getrlimit(RLIMIT_DATA, &data) != 0) {
		*unread = no_rlimits;
		return budget;
	}
	if (as.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY) {
		*unread = status_headroom(r.files, {root, strlen(root)},
		                          as.rlim_cur, data.rlim_cur, false,
		                          &budget);
	}
	return budget;
}

// The reading, afresh, for a budget found under root, which the checks
// after it read too.
reading &start_reading(char const *root)
{
	reading &r = budget_reading();
	r.files.keeping = false;
	forget_kept(r.files, nullptr);
	// A root too long to keep is too long for any path put after it:
	// nothing is read, at the finding and at every check.
	size_t length = 0;
	r.files.root_too_long = !append(r.files.root, sizeof r.files.root,
	                                &length, root, strlen(root));
	if (r.files.root_too_long) {
		r.files.root[0] = '\0';
	}
	return r;
}

} // namespace

memory_budget memory_budget_from_files(char const *root)
{
	char const *unread = nullptr;
	memory_budget const budget =
	        budget_from_files(start_reading(or_empty(root)), &unread);
	return held_to_fallback(budget, unread);
}

memory_budget memory_budget_from_limits(char const *root)
{
	char const *unread = nullptr;
	memory_budget const budget = budget_from_limits(
	        start_reading(or_empty(root)), or_empty(root), &unread);
	return held_to_fallback(budget, unread);
}

memory_budget find_memory_budget()
{
	reading &r = start_reading(real_root);
	char const *files_unread = nullptr;
	char const *limits_unread = nullptr;
	memory_budget budget = budget_from_files(r, &files_unread);
	budget = held_to_fallback(budget, files_unread);
	memory_budget limits = budget_from_limits(r, real_root, &limits_unread);
	limits = held_to_fallback(limits, limits_unread);
	r.unread_before_run = first_of(files_unread, limits_unread);
	tighten(&budget, limits.bytes, limits.limit, limits.detail);
	if (budget.limit == memory_limit::held) {
		// What the resource limits themselves allow, which needs no
		// file, still holds.
		int const resources[] = {RLIMIT_STACK, RLIMIT_AS, RLIMIT_DATA};
		for (int const resource : resources) {
			struct rlimit limit = {};
			if (getrlimit(resource, &limit) == 0 &&
			    limit.rlim_cur != RLIM_INFINITY &&
			    limit.rlim_cur < budget.bytes) {
				budget.bytes = limit.rlim_cur;
			}
		}
	}
	return budget;
}

memory_budget recheck_memory_budget()
{
	reading &r = budget_reading();
	pid_t const self = getpid();
	if (r.files.kept_by != self) {
		forget_kept(r.files, nullptr);
		r.files.kept_by = self;
	}
	r.files.keeping = true;
	char *const detail = r.scratch.checked_detail;
	memory_budget budget = no_memory_limit;
	char const *unread =
	        first_of(r.unread_before_run, system_limits(r.files, &budget));
	unread = first_of(unread, cgroup_limits_now(r, detail, &budget));
	// RLIMIT_DATA counts what a step opens; the reservation already
	// counts under RLIMIT_AS.  The limit and the status are always this
	// process's.
	struct rlimit data = {};
	if (getrlimit(RLIMIT_DATA, &data) != 0) {
		unread = first_of(unread, no_rlimits);
	} else if (data.rlim_cur != RLIM_INFINITY) {
		unread = first_of(unread,
		                  status_headroom(r.files, {real_root, 0},
		                                  RLIM_INFINITY, data.rlim_cur,
		                                  true, &budget));
	}
	return held_to_fallback(budget, unread);
}
