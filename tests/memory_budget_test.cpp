// Unit tables for the memory budget: fixture trees of /proc and cgroup files,
// and resource limits set in a child process.
#include "child_checks.hpp"
#include "memory_budget_linux.hpp"
#include "process_status.hpp"
#include "under_emulator.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t mib = std::uint64_t{1} << 20U;
constexpr std::uint64_t gib = std::uint64_t{1} << 30U;
constexpr std::uint64_t none = UINT64_MAX;

// A file of the tree: its path below the root and what it holds.
using file = std::pair<std::string, std::string>;

// A tree is written as its files read, each after a line of its path:
//	-- proc/self/cgroup --
//	0::/job
// "-- PATH (absent) --" names a file that the tree lacks, "-- PATH (loop) --"
// a link to itself, which no open follows, as a file that this user may not
// read would be.  "$pid" stands for this process's ID, "$next_pid" for the
// next one.
struct budget_case {
	char const *name;
	std::string tree;
	std::uint64_t bytes;
	memory_limit limit;
	char const *detail = "";
};

void PrintTo(budget_case const &c, std::ostream *os)
{
	*os << c.name;
}

std::string case_name(testing::TestParamInfo<budget_case> const &p)
{
	return p.param.name;
}

// In place of a file's text: the tree lacks the file, or it is a link to
// itself.
std::string const absent = std::string("\0absent", 7);
std::string const link_loop = std::string("\0loop", 5);

std::string with_pids(std::string text)
{
	for (auto const &[name, pid] :
	     {std::pair<std::string, pid_t>{"$next_pid", getpid() + 1},
	      std::pair<std::string, pid_t>{"$pid", getpid()}}) {
		for (std::size_t at = text.find(name); at != std::string::npos;
		     at = text.find(name, at)) {
			text.replace(at, name.size(), std::to_string(pid));
		}
	}
	return text;
}

// The files of a tree's text, in the order written.
std::vector<file> files_of(std::string const &tree)
{
	std::vector<file> files;
	std::size_t at = 0;
	while (at < tree.size()) {
		std::size_t const line_end = tree.find('\n', at);
		std::string const line = tree.substr(at, line_end - at);
		at = line_end == std::string::npos ? tree.size() : line_end + 1;
		bool const marker =
		        line.size() > 6 && line.rfind("-- ", 0) == 0 &&
		        line.compare(line.size() - 3, 3, " --") == 0;
		if (marker) {
			std::string path = line.substr(3, line.size() - 6);
			std::string text;
			for (auto const &[mark, special] :
			     {std::pair<std::string, std::string>{" (absent)",
			                                          absent},
			      std::pair<std::string, std::string>{" (loop)",
			                                          link_loop}}) {
				if (path.size() > mark.size() &&
				    path.compare(path.size() - mark.size(),
				                 mark.size(), mark) == 0) {
					path.erase(path.size() - mark.size());
					text = special;
				}
			}
			files.emplace_back(path, text);
		} else if (!files.empty() && files.back().second != absent &&
		           files.back().second != link_loop) {
			files.back().second +=
			        line +
			        (line_end == std::string::npos ? "" : "\n");
		} else {
			ADD_FAILURE() << "a line outside any file: " << line;
		}
	}
	for (auto &f : files) {
		f.second = with_pids(f.second);
	}
	return files;
}

// What every tree has unless its row says otherwise: plenty of memory,
// heuristic overcommit, a hierarchy without the memory controller, and the
// files that a real unified or v1 hierarchy has at its root.
std::string const defaults = R"(-- proc/meminfo --
MemAvailable: 67108864 kB
-- proc/sys/vm/overcommit_memory --
0
-- proc/self/cgroup --
1:cpu,cpuacct:/
-- sys/fs/cgroup/cgroup.controllers --
cpuset cpu io memory pids
-- sys/fs/cgroup/memory/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/process_api/memory.limit_in_bytes --
9223372036854771712
)";
constexpr std::uint64_t plenty = std::uint64_t{64} << 30U;

// The top of a mountinfo with nothing of cgroups in it.
std::string const plain_mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:21 / /proc rw,nosuid - proc proc rw\n";

// The mounts after it of a unified hierarchy as systemd mounts it, and of v1
// hierarchies under a tmpfs, the memory controller's among them.
std::string const unified_mount = "30 22 0:26 / /sys/fs/cgroup rw,nosuid "
                                  "shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
std::string const v1_mounts =
        "32 22 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup "
        "rw,cpu,cpuacct\n"
        "34 32 0:31 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup "
        "cgroup rw,memory\n";

// A mountinfo several times the size of the reader's buffer, with a line
// longer than that buffer: a decoy cgroup2 mount with a tighter limit, which
// a reader would take that cut the line short, or that read its tail as a
// line of its own.
std::string long_mountinfo()
{
	std::string s = plain_mounts;
	for (int i = 0; i < 300; ++i) {
		s += std::to_string(100 + i) + " 22 0:99 / /mnt/filler" +
		     std::to_string(i) + " rw,relatime - tmpfs tmpfs rw\n";
	}
	s += "99 22 0:98 / /decoy rw - cgroup2 cgroup2 rw," +
	     std::string(6000, 'x') + " 1 2 / /decoy rw - cgroup2 cgroup2 rw\n";
	// The last line, without its line end.
	return s + "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw";
}

// A cgroup namespace's root two levels below the mount, among more sibling
// directories than one read of a directory returns, each with a child that
// lists other processes, or, where unreadable, whose cgroup.procs opens and
// fails to read, as a threaded cgroup's does with EOPNOTSUPP (here a
// directory, with EISDIR): the search reads on where it left off after
// each look below, and past a child that it cannot read.  A listing gives
// others before the one in the order that they were made or its reverse,
// and all but always in a hashed order.
std::string among_many_siblings(bool unreadable = false)
{
	std::string tree = R"(-- proc/self/mountinfo --
30 22 0:26 /../.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/
)";
	for (int i = 0; i < 300; ++i) {
		std::string const procs =
		        "-- sys/fs/cgroup/sibling_with_a_long_name_" +
		        std::to_string(i) + "/x/cgroup.procs";
		tree += unreadable ? procs + "/x --\n" : procs + " --\n1\n";
	}
	return tree +
	       R"(-- sys/fs/cgroup/sibling_with_a_long_name_150/ns/cgroup.procs --
$pid
-- sys/fs/cgroup/sibling_with_a_long_name_150/ns/memory.max --
314572800
-- sys/fs/cgroup/sibling_with_a_long_name_150/ns/memory.current --
0
)";
}

// Writes the tree, with the defaults where it has no file of theirs, into a
// directory named after label, and returns that directory.
fs::path write_tree(std::string const &label, std::string const &tree)
{
	fs::path root =
	        fs::path(testing::TempDir()) /
	        ("memory_budget_" + std::to_string(getpid()) + "_" + label);
	fs::remove_all(root);
	fs::create_directories(root);
	std::vector<file> files = files_of(tree);
	for (auto const &d : files_of(defaults)) {
		if (std::none_of(files.begin(), files.end(),
		                 [&d](file const &f) {
			                 return f.first == d.first;
		                 })) {
			files.push_back(d);
		}
	}
	for (auto const &[name, text] : files) {
		fs::path const path = root / name;
		fs::create_directories(path.parent_path());
		if (text == link_loop) {
			fs::create_symlink(path.filename(), path);
		} else if (text != absent) {
			std::ofstream(path, std::ios::binary) << text;
		}
	}
	return root;
}

// A v2 cgroup /job that uses 100 MiB, with its memory.max and memory.high,
// and the files that list its processes and threads.
std::string v2_job(char const *max, char const *high,
                   char const *lists = "-- sys/fs/cgroup/job/cgroup.procs --\n"
                                       "$pid\n")
{
	return std::string(R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/memory.current --
104857600
-- sys/fs/cgroup/job/memory.max --
)") + max + "\n-- sys/fs/cgroup/job/memory.high --\n" +
	       high + "\n" + lists;
}

// The cgroup /user.slice/app.scope, which uses 100 MiB under its memory.max,
// in /user.slice, which uses 200 MiB under its memory.high.
std::string v2_scope_in_slice(char const *scope_max, char const *slice_high)
{
	return std::string(R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/user.slice/app.scope
-- sys/fs/cgroup/user.slice/app.scope/cgroup.procs --
$pid
-- sys/fs/cgroup/user.slice/app.scope/memory.high --
max
-- sys/fs/cgroup/user.slice/app.scope/memory.current --
104857600
-- sys/fs/cgroup/user.slice/memory.max --
max
-- sys/fs/cgroup/user.slice/memory.current --
209715200
-- sys/fs/cgroup/user.slice/app.scope/memory.max --
)") + scope_max +
	       "\n-- sys/fs/cgroup/user.slice/memory.high --\n" + slice_high +
	       "\n";
}

class budget_table : public testing::TestWithParam<budget_case> {};

TEST_P(budget_table, is_the_tightest_limit_of_the_tree)
{
	budget_case const &c = GetParam();
	fs::path const root = write_tree(c.name, c.tree);
	memory_budget const budget = memory_budget_from_files(root.c_str());
	EXPECT_EQ(budget.bytes, c.bytes);
	EXPECT_EQ(static_cast<int>(budget.limit), static_cast<int>(c.limit));
	EXPECT_STREQ(budget.detail, c.detail);
	fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
        trees, budget_table,
        testing::Values(
                budget_case{"mem_available_alone",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   2048 kB
Buffers: 1 kB
)",
                            2 * mib, memory_limit::free_memory},
                budget_case{"nothing_readable",
                            R"(-- proc/meminfo (absent) --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/meminfo"},
                // 2^54 kB is 2^64 bytes: a wrap would give 0.
                budget_case{"mem_available_saturates",
                            R"(-- proc/meminfo --
MemAvailable: 18014398509481984 kB
)",
                            none, memory_limit::none},
                budget_case{"commit_headroom_under_strict_overcommit",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   4194304 kB
Buffers: 1 kB
CommitLimit:     3145728 kB
Committed_AS:    1048576 kB
-- proc/sys/vm/overcommit_memory --
2
)",
                            2 * gib, memory_limit::commit_limit},
                budget_case{"commit_limit_ignored_under_heuristic_overcommit",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   4194304 kB
Buffers: 1 kB
CommitLimit:     3145728 kB
Committed_AS:    1048576 kB
-- proc/sys/vm/overcommit_memory --
0
)",
                            4 * gib, memory_limit::free_memory},
                // Mode 1 never refuses a mapping, whatever the commit
                // figures say.
                budget_case{"commit_limit_ignored_when_overcommit_is_always_on",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   4194304 kB
Buffers: 1 kB
CommitLimit:     1048576 kB
Committed_AS:    3145728 kB
-- proc/sys/vm/overcommit_memory --
1
)",
                            4 * gib, memory_limit::free_memory},
                budget_case{"commit_figures_missing_under_strict_overcommit",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   4194304 kB
Buffers: 1 kB
-- proc/sys/vm/overcommit_memory --
2
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/meminfo"},
                // Kernels before 3.14 have no MemAvailable; MemFree would
                // leave out the page cache.
                budget_case{"mem_available_missing",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
Buffers: 1 kB
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/meminfo"},
                budget_case{"commit_limit_overrun",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   4194304 kB
Buffers: 1 kB
CommitLimit:     1048576 kB
Committed_AS:    3145728 kB
-- proc/sys/vm/overcommit_memory --
2
)",
                            0, memory_limit::commit_limit},
                // Sizes beyond 32 bits on both levels, the parent tighter.
                budget_case{"v2_ancestor_tighter_than_leaf",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   16777216 kB
Buffers: 1 kB
-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/user.slice/app.scope
-- sys/fs/cgroup/user.slice/app.scope/cgroup.procs --
$pid
-- sys/fs/cgroup/user.slice/app.scope/memory.max --
6442450944
-- sys/fs/cgroup/user.slice/app.scope/memory.current --
1073741824
-- sys/fs/cgroup/user.slice/memory.max --
5368709120
-- sys/fs/cgroup/user.slice/memory.current --
536870912
)",
                            4 * gib + gib / 2, memory_limit::cgroup,
                            "/user.slice"},
                budget_case{"v2_max_everywhere",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   3145728 kB
Buffers: 1 kB
-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/user.slice/app.scope
-- sys/fs/cgroup/user.slice/app.scope/cgroup.procs --
$pid
-- sys/fs/cgroup/user.slice/app.scope/memory.max --
max
-- sys/fs/cgroup/user.slice/app.scope/memory.current --
1073741824
-- sys/fs/cgroup/user.slice/memory.max --
max
-- sys/fs/cgroup/user.slice/memory.current --
1073741824
)",
                            3 * gib, memory_limit::free_memory},
                budget_case{"v2_usage_above_limit",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
104857600
-- sys/fs/cgroup/job/memory.current --
157286400
)",
                            0, memory_limit::cgroup, "/job"},
                // Page cache that the kernel would reclaim counts as
                // usage; a budget that took it for used memory would turn
                // down what fits once the container has touched files.
                budget_case{"v2_inactive_file_cache_is_to_be_had",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
314572800
-- sys/fs/cgroup/job/memory.current --
304087040
-- sys/fs/cgroup/job/memory.stat --
anon 10485760
file 283115520
active_file 10485760
inactive_file 272629760
)",
                            280 * mib, memory_limit::cgroup, "/job"},
                budget_case{"v1_inactive_file_cache_is_to_be_had",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
314572800
-- sys/fs/cgroup/memory/process_api/912d/memory.usage_in_bytes --
304087040
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
cache 283115520
inactive_file 1048576
hierarchical_memory_limit 314572800
total_inactive_file 272629760
)",
                            270 * mib, memory_limit::cgroup,
                            "/process_api/912d"},
                // A memory.stat older than the usage beside it may
                // count more page cache than the usage holds: then all
                // of the limit is to be had, never less than nothing.
                budget_case{"v2_page_cache_above_the_usage",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
314572800
-- sys/fs/cgroup/job/memory.current --
104857600
-- sys/fs/cgroup/job/memory.stat --
anon 0
file 209715200
active_file 0
inactive_file 209715200
file_dirty 0
file_writeback 0
)",
                            300 * mib, memory_limit::cgroup, "/job"},
                // memory.high throttles instead of killing, so it binds
                // as memory.max does wherever it is lower, with the same
                // page cache to be had, and the line then names it.
                budget_case{"v2_high_below_max",
                            v2_job("629145600", "209715200") +
                                    R"(-- sys/fs/cgroup/job/memory.stat --
active_file 10485760
inactive_file 41943040
)",
                            150 * mib, memory_limit::cgroup_high, "/job"},
                // As systemd's MemoryHigh= alone sets it.
                budget_case{"v2_high_alone", v2_job("max", "314572800"),
                            200 * mib, memory_limit::cgroup_high, "/job"},
                budget_case{"v2_high_above_max",
                            v2_job("314572800", "629145600"), 200 * mib,
                            memory_limit::cgroup, "/job"},
                // Where both are the same, memory.max is named, as before.
                budget_case{"v2_high_equal_to_max",
                            v2_job("314572800", "314572800"), 200 * mib,
                            memory_limit::cgroup, "/job"},
                budget_case{"v2_high_max_below_a_limit",
                            v2_job("314572800", "max"), 200 * mib,
                            memory_limit::cgroup, "/job"},
                budget_case{"v2_high_and_max_both_max", v2_job("max", "max"),
                            plenty, memory_limit::free_memory},
                // A parent's memory.high holds its whole subtree, below
                // the child's own memory.max; a child's memory.max below
                // it is named as memory.max always was.
                budget_case{"v2_parent_high_below_child_max",
                            v2_scope_in_slice("629145600", "314572800"),
                            100 * mib, memory_limit::cgroup_high,
                            "/user.slice"},
                budget_case{"v2_child_max_below_parent_high",
                            v2_scope_in_slice("157286400", "314572800"),
                            50 * mib, memory_limit::cgroup,
                            "/user.slice/app.scope"},
                // A memory.high that is there but does not read is never
                // no limit, at the cgroup or above it.
                budget_case{"v2_high_unreadable",
                            R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
314572800
-- sys/fs/cgroup/job/memory.current --
104857600
-- sys/fs/cgroup/job/memory.high/x --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                budget_case{"v2_parent_high_with_garbage",
                            v2_scope_in_slice("314572800", "300M"),
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                // The container's cgroup is the root of its mount; the
                // same path below the mount point is not its cgroup.
                budget_case{"v2_container_mount_rooted_at_the_cgroup",
                            R"(-- proc/self/mountinfo --
40 22 0:26 /kubepods/pod1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/kubepods/pod1
-- sys/fs/cgroup/cgroup.procs --
$pid
-- sys/fs/cgroup/memory.max --
314572800
-- sys/fs/cgroup/memory.current --
104857600
-- sys/fs/cgroup/kubepods/pod1/memory.max --
1048576
)",
                            200 * mib, memory_limit::cgroup, "/"},
                // A container's own cgroup bound over the hierarchy's
                // mount hides it: the first mount maps the path onto a
                // directory that is not there, and the second shows it.
                budget_case{"v2_mount_hidden_by_a_bind_of_the_cgroup",
                            R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
41 30 0:26 /pod/job /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/pod/job
-- sys/fs/cgroup/cgroup.procs --
$pid
-- sys/fs/cgroup/memory.max --
314572800
-- sys/fs/cgroup/memory.current --
104857600
)",
                            200 * mib, memory_limit::cgroup, "/"},
                // Another cgroup bound over the hierarchy's mount, with a
                // child of the same name as the process's: the path leads
                // to that child, which does not list the process.  The
                // mount that shows the process's own cgroup, when there is
                // one, is the one; else it cannot be found.
                budget_case{"v1_mount_hidden_by_a_bind_of_another_cgroup",
                            R"(-- proc/self/mountinfo --
34 22 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
50 34 0:31 /other /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
-- proc/self/cgroup --
4:memory:/test/job
-- sys/fs/cgroup/memory/test/job/cgroup.procs --
1
$next_pid
-- sys/fs/cgroup/memory/test/job/memory.limit_in_bytes --
2147483648
-- sys/fs/cgroup/memory/test/job/memory.usage_in_bytes --
0
-- sys/fs/cgroup/memory/test/job/memory.stat --
hierarchical_memory_limit 2147483648
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v2_mount_hidden_by_a_bind_of_another_cgroup",
                            R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
41 30 0:26 /other /sys/fs/cgroup rw - cgroup2 cgroup2 rw
52 22 0:26 / /mnt/whole rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
1
-- sys/fs/cgroup/job/memory.max --
2147483648
-- sys/fs/cgroup/job/memory.current --
0
-- mnt/whole/cgroup.controllers --
memory
-- mnt/whole/job/cgroup.procs --
$pid
-- mnt/whole/job/memory.max --
314572800
-- mnt/whole/job/memory.current --
0
)",
                            300 * mib, memory_limit::cgroup, "/job"},
                // A cgroup whose process list cannot be read, as a threaded
                // one's (EOPNOTSUPP), is the process's when its list of
                // threads has the main thread; one that neither list shows
                // to be the process's is never taken for it.
                budget_case{
                        "v2_threaded_cgroup_listed_by_its_threads",
                        v2_job("314572800", "max",
                               R"(-- sys/fs/cgroup/job/cgroup.procs (loop) --
-- sys/fs/cgroup/job/cgroup.threads --
$next_pid
$pid
)"),
                        200 * mib, memory_limit::cgroup, "/job"},
                budget_case{"v1_cgroup_listed_by_its_tasks",
                            R"(-- proc/self/mountinfo --
34 22 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
-- proc/self/cgroup --
4:memory:/job
-- sys/fs/cgroup/memory/job/cgroup.procs (loop) --
-- sys/fs/cgroup/memory/job/tasks --
$pid
-- sys/fs/cgroup/memory/job/memory.limit_in_bytes --
314572800
-- sys/fs/cgroup/memory/job/memory.usage_in_bytes --
0
-- sys/fs/cgroup/memory/job/memory.stat --
hierarchical_memory_limit 314572800
)",
                            300 * mib, memory_limit::cgroup, "/job"},
                budget_case{
                        "v2_process_list_unreadable",
                        v2_job("314572800", "max",
                               R"(-- sys/fs/cgroup/job/cgroup.procs (loop) --
)"),
                        unread_budget_bytes, memory_limit::held,
                        "cannot find the memory cgroup"},
                budget_case{
                        "v2_threads_listed_elsewhere",
                        v2_job("314572800", "max",
                               R"(-- sys/fs/cgroup/job/cgroup.procs (loop) --
-- sys/fs/cgroup/job/cgroup.threads --
$next_pid
)"),
                        unread_budget_bytes, memory_limit::held,
                        "cannot find the memory cgroup"},
                // An ID that begins with the process's is another's.
                budget_case{"v2_lists_an_id_that_begins_with_its_own",
                            v2_job("314572800", "max",
                                   R"(-- sys/fs/cgroup/job/cgroup.procs --
$pid7
)"),
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                // The walk up from the process's cgroup goes all the way
                // to the top of the mount, which may hold the only limit.
                budget_case{"v2_limit_only_at_the_top_of_the_mount",
                            R"(-- proc/self/mountinfo --
40 22 0:26 /pod /sys/fs/cgroup ro - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/pod/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/memory.max --
104857600
-- sys/fs/cgroup/memory.current --
10485760
-- sys/fs/cgroup/job/memory.max --
max
-- sys/fs/cgroup/job/memory.current --
10485760
)",
                            90 * mib, memory_limit::cgroup, "/"},
                // Only a part that is ".." climbs out of the mount.
                budget_case{"v2_part_that_starts_with_dots",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/..shared/job
-- sys/fs/cgroup/..shared/job/cgroup.procs --
$pid
-- sys/fs/cgroup/..shared/job/memory.max --
104857600
-- sys/fs/cgroup/..shared/job/memory.current --
0
)",
                            100 * mib, memory_limit::cgroup, "/..shared/job"},
                budget_case{"v2_escaped_mount_point",
                            R"(-- proc/self/mountinfo --
30 22 0:26 / /cg\040two rw - cgroup2 none rw
-- proc/self/cgroup --
0::/a
-- cg two/a/cgroup.procs --
$pid
-- cg two/a/memory.max --
314572800
-- cg two/a/memory.current --
0
-- cg two/cgroup.controllers --
memory
)",
                            300 * mib, memory_limit::cgroup, "/a"},
                budget_case{"v1_limit_with_unlimited_ancestors",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   8388608 kB
Buffers: 1 kB
-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
5:cpu,cpuacct:/
4:memory:/process_api/912d
0::/
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
1073741824
-- sys/fs/cgroup/memory/process_api/912d/memory.usage_in_bytes --
268435456
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
cache 0
hierarchical_memory_limit 9223372036854771712
-- sys/fs/cgroup/memory/process_api/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/memory.limit_in_bytes --
9223372036854771712
)",
                            768 * mib, memory_limit::cgroup,
                            "/process_api/912d"},
                // A container sees its own cgroup as the root of the mount
                // and nothing of the ancestors but memory.stat's figure.
                budget_case{"v1_hierarchical_limit_tighter",
                            R"(-- proc/self/mountinfo --
34 22 0:31 /process_api/912d /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory
-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/memory.usage_in_bytes --
104857600
-- sys/fs/cgroup/memory/memory.stat --
rss 0
hierarchical_memory_limit 536870912
hierarchical_memsw_limit 1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the usage of a memory cgroup out of "
                            "sight"},
                // The same limit set on the cgroup itself is in sight.
                budget_case{"v1_hierarchical_limit_in_sight",
                            R"(-- proc/self/mountinfo --
34 22 0:31 /process_api/912d /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory
-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/memory.limit_in_bytes --
536870912
-- sys/fs/cgroup/memory/memory.usage_in_bytes --
104857600
-- sys/fs/cgroup/memory/memory.stat --
rss 0
hierarchical_memory_limit 536870912
)",
                            412 * mib, memory_limit::cgroup, "/"},
                // The root of the hierarchy, which alone has release_agent,
                // in sight: every limit above the cgroup is read, and
                // memory.stat's figure of them is not wanted.
                budget_case{"v1_hierarchy_root_in_sight",
                            R"(-- proc/self/mountinfo --
34 22 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/release_agent --
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/process_api/memory.limit_in_bytes --
536870912
-- sys/fs/cgroup/memory/process_api/memory.usage_in_bytes --
104857600
-- sys/fs/cgroup/memory/process_api/memory.stat --
total_inactive_file 0
)",
                            412 * mib, memory_limit::cgroup, "/process_api"},
                // Clean file pages, active and inactive, are to be had;
                // dirty ones and those under writeback are not, nor the
                // shared memory that "file" also counts.
                budget_case{"v2_clean_file_cache_is_to_be_had",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
629145600
-- sys/fs/cgroup/job/memory.current --
608174080
-- sys/fs/cgroup/job/memory.stat --
anon 10485760
file 671088640
shmem 104857600
file_dirty 20971520
file_writeback 10485760
active_file 314572800
inactive_file 157286400
)",
                            440 * mib, memory_limit::cgroup, "/job"},
                budget_case{"v1_clean_file_cache_is_to_be_had",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
629145600
-- sys/fs/cgroup/memory/process_api/912d/memory.usage_in_bytes --
608174080
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
cache 671088640
active_file 1
hierarchical_memory_limit 629145600
total_cache 671088640
total_shmem 104857600
total_dirty 20971520
total_writeback 10485760
total_active_file 314572800
total_inactive_file 157286400
)",
                            440 * mib, memory_limit::cgroup,
                            "/process_api/912d"},
                // A sibling's cgroup bound into the tree before the whole
                // hierarchy: it does not show this process's cgroup, the
                // next mount does.
                budget_case{"v2_every_mount_tried",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts +
                                    "29 22 0:26 /other /mnt/other rw - "
                                    "cgroup2 cgroup2 rw\n" +
                                    unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- mnt/other/memory.max --
1048576
-- mnt/other/memory.current --
0
-- sys/fs/cgroup/job/memory.max --
314572800
-- sys/fs/cgroup/job/memory.current --
0
)",
                            300 * mib, memory_limit::cgroup, "/job"},
                budget_case{"hybrid_v1_memory_beside_empty_v2",
                            R"(-- proc/meminfo --
MemTotal:       16384000 kB
MemFree:          100000 kB
MemAvailable:   8388608 kB
Buffers: 1 kB
-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
9:name=systemd:/
4:memory:/process_api/912d
0::/
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/unified/cgroup.controllers --
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
1073741824
-- sys/fs/cgroup/memory/process_api/912d/memory.usage_in_bytes --
25165824
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
hierarchical_memory_limit 9223372036854771712
-- sys/fs/cgroup/memory/process_api/memory.limit_in_bytes --
629145600
-- sys/fs/cgroup/memory/process_api/memory.usage_in_bytes --
104857600
)",
                            500 * mib, memory_limit::cgroup, "/process_api"},
                budget_case{"garbage_fails_closed",
                            R"(-- proc/meminfo --
MemAvailable: lots kB
CommitLimit: 1 kB
Committed_AS: -5 kB
-- proc/sys/vm/overcommit_memory --
2
-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
4:memory:/process_api/912d
0::/
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/unified/memory.max --
12abc
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
-5
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
hierarchical_memory_limit 1 2
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/meminfo"},
                budget_case{"limit_beyond_64_bits_saturates",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/cgroup.procs --
$pid
-- sys/fs/cgroup/memory.max --
99999999999999999999999
-- sys/fs/cgroup/memory.current --
0
)",
                            plenty, memory_limit::free_memory},
                // In a cgroup namespace whose mount shows the whole
                // hierarchy, the mount's root reads as one ".." for each
                // level between it and the namespace's root; the cgroup
                // that lists this process is the one.
                budget_case{"v2_namespace_root_found_below_the_mount",
                            R"(-- proc/self/mountinfo --
30 22 0:26 /../../.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/a/b/decoy/cgroup.procs --
1
2
-- sys/fs/cgroup/a/b/decoy/memory.max --
1048576
-- sys/fs/cgroup/a/b/decoy/memory.current --
0
-- sys/fs/cgroup/a/b/c/cgroup.procs --
1
$pid
-- sys/fs/cgroup/a/b/c/memory.max --
314572800
-- sys/fs/cgroup/a/b/c/memory.current --
104857600
)",
                            200 * mib, memory_limit::cgroup, "/a/b/c"},
                budget_case{"v2_namespace_root_found_among_many",
                            among_many_siblings(), 300 * mib,
                            memory_limit::cgroup,
                            "/sibling_with_a_long_name_150/ns"},
                budget_case{"v2_namespace_root_found_past_unreadable_siblings",
                            among_many_siblings(true), 300 * mib,
                            memory_limit::cgroup,
                            "/sibling_with_a_long_name_150/ns"},
                // The process need not be the last that its cgroup
                // lists: a pipe's later commands share it.
                budget_case{"v2_namespace_root_lists_others_after_this_process",
                            R"(-- proc/self/mountinfo --
30 22 0:26 /../.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/a/b/cgroup.procs --
1
$pid
$next_pid
-- sys/fs/cgroup/a/b/memory.max --
314572800
-- sys/fs/cgroup/a/b/memory.current --
104857600
)",
                            200 * mib, memory_limit::cgroup, "/a/b"},
                // A path that climbs out of the process's own namespace
                // names none of the cgroups that the search may find.
                budget_case{"v2_namespace_path_outside_the_namespace",
                            R"(-- proc/self/mountinfo --
30 22 0:26 /../.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/../sib
-- sys/fs/cgroup/a/b/memory.max --
314572800
-- sys/fs/cgroup/a/b/memory.current --
0
-- sys/fs/cgroup/a/sib/cgroup.procs --
$pid
-- sys/fs/cgroup/a/sib/memory.max --
48234496
-- sys/fs/cgroup/a/sib/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v2_cgroup_directory_gone",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/gone
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v2_namespace_root_not_found",
                            R"(-- proc/self/mountinfo --
30 22 0:26 /../.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/a/b/cgroup.procs --
1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                // A path that the mount does not show, also one that
                // only shares the mount root's first letters, is none
                // of its directories.
                budget_case{"v2_path_outside_the_mount_root",
                            R"(-- proc/self/mountinfo --
40 22 0:26 /kubepods/pod1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/kubepods/pod2
-- sys/fs/cgroup/memory.max --
314572800
-- sys/fs/cgroup/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v2_mount_root_a_prefix_of_a_part",
                            R"(-- proc/self/mountinfo --
40 22 0:26 /kube /sys/fs/cgroup ro - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/kubepods/x
)"
                            // What a mapping that cut the path at the
                            // prefix would read, with or without a slash.
                            R"(-- sys/fs/cgroup/pods/x/memory.max --
1048576
-- sys/fs/cgroup/pods/x/memory.current --
0
-- sys/fs/cgrouppods/x/memory.max --
1048576
-- sys/fs/cgrouppods/x/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v2_escaped_mount_root",
                            R"(-- proc/self/mountinfo --
40 22 0:26 /pod\0401 /sys/fs/cgroup ro - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/pod 1/c
-- sys/fs/cgroup/c/cgroup.procs --
$pid
-- sys/fs/cgroup/c/memory.max --
314572800
-- sys/fs/cgroup/c/memory.current --
0
)",
                            300 * mib, memory_limit::cgroup, "/c"},
                // No memory controller in the unified hierarchy, or the
                // root cgroup, which has no limit: nothing to read.
                budget_case{"v2_without_the_memory_controller",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/cgroup.controllers --
cpu pids
-- sys/fs/cgroup/job/memory.max (absent) --
)",
                            plenty, memory_limit::free_memory},
                budget_case{"v2_root_cgroup",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/cgroup.procs --
$pid
)",
                            plenty, memory_limit::free_memory},
                // A limit that applies but cannot be read, or a
                // hierarchy that is not mounted, is never no limit.
                budget_case{"v2_not_mounted",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + R"(-- proc/self/cgroup --
0::/job
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v1_not_mounted",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
4:memory:/job
0::/
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{
                        "v2_limit_unreadable",
                        R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount +
                                R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
)"
                                // A directory: it opens, and its read fails.
                                R"(-- sys/fs/cgroup/job/memory.max/x --
)",
                        unread_budget_bytes, memory_limit::held,
                        "cannot read the memory cgroup's limits"},
                budget_case{"v2_limit_that_cannot_be_opened",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max (loop) --
-- sys/fs/cgroup/job/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                budget_case{"v2_usage_missing",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
1048576
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                // A unified hierarchy mounted below its root, as in a
                // container, whose top has no memory controller: a
                // parent out of sight may still limit memory.
                budget_case{"v2_memory_kept_above_the_mount",
                            R"(-- proc/self/mountinfo --
40 22 0:26 /pod /sys/fs/cgroup ro - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/pod
-- sys/fs/cgroup/cgroup.procs --
$pid
-- sys/fs/cgroup/cgroup.controllers --
cpu pids
-- sys/fs/cgroup/cgroup.type --
domain
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                // A path outside the namespace has no ancestors below
                // the mount.
                budget_case{"v2_path_outside_the_namespace",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/../sibling
-- sys/fs/cgroup/sibling/memory.max --
1048576
-- sys/fs/cgroup/sibling/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                budget_case{"v1_limit_missing",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.usage_in_bytes --
1048576
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                budget_case{"v2_stat_unreadable",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
314572800
-- sys/fs/cgroup/job/memory.current --
304087040
-- sys/fs/cgroup/job/memory.stat/x --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                // What could be read still holds where it is tighter than
                // the stack that the fallback allows.
                budget_case{"read_limit_tighter_than_the_fallback",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
105906176
-- sys/fs/cgroup/job/memory.current --
104857600
-- proc/sys/vm/overcommit_memory (absent) --
)",
                            mib, memory_limit::cgroup, "/job"},
                // The largest count of pages times a page of 64 KiB is
                // no limit either.
                budget_case{"v1_unlimited_with_large_pages",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
9223372036854710272
-- sys/fs/cgroup/memory/process_api/912d/memory.usage_in_bytes --
1048576
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
hierarchical_memory_limit 9223372036854710272
)",
                            plenty, memory_limit::free_memory},
                // What v1 says of the limits above, where it is missing,
                // cannot be read or does not parse, leaves them unknown.
                budget_case{"v1_hierarchical_limit_missing",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
cache 0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                budget_case{"v1_hierarchical_limit_unreadable",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/process_api/912d/memory.stat/x --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                budget_case{"v1_hierarchical_limit_malformed",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + v1_mounts + R"(-- proc/self/cgroup --
4:memory:/process_api/912d
-- sys/fs/cgroup/memory/process_api/912d/cgroup.procs --
$pid
-- sys/fs/cgroup/memory/process_api/912d/memory.limit_in_bytes --
9223372036854771712
-- sys/fs/cgroup/memory/process_api/912d/memory.stat --
hierarchical_memory_limit 536870912 x
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                budget_case{"v2_limit_with_trailing_garbage",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
12abc
-- sys/fs/cgroup/job/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read the memory cgroup's limits"},
                // A mount root with parts other than ".." is not the way
                // up to the namespace's root.
                budget_case{"v2_mount_root_that_climbs_elsewhere",
                            R"(-- proc/self/mountinfo --
30 22 0:26 /../x /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/a/cgroup.procs --
$pid
-- sys/fs/cgroup/a/memory.max --
1048576
-- sys/fs/cgroup/a/memory.current --
0
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot find the memory cgroup"},
                // A line of the process's cgroups too long for the
                // reader, which must skip it, leaves the file unread.
                budget_case{"cgroup_line_too_long_to_read",
                            R"(-- proc/self/mountinfo --
)" + plain_mounts + unified_mount + R"(-- proc/self/cgroup --
0::/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_unreadable",
                            R"(-- proc/self/cgroup/x --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"mountinfo_unreadable",
                            R"(-- proc/self/cgroup --
0::/job
-- proc/self/mountinfo/x --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/mountinfo"},
                budget_case{"cgroup_file_missing",
                            R"(-- proc/self/cgroup (absent) --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                // The kernel leaves /proc/self/cgroup empty only where no
                // cgroup file system was ever mounted, which /proc/cgroups
                // tells: an empty one is otherwise a file that does not
                // read as it should.
                budget_case{"cgroup_file_empty",
                            R"(-- proc/self/cgroup --
-- proc/cgroups --
#subsys_name	hierarchy	num_cgroups	enabled
cpu	1	1	1
memory	4	10	1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_empty_with_memory_on_v2",
                            R"(-- proc/self/cgroup --
-- proc/cgroups --
memory	0	12	1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_empty_without_proc_cgroups",
                            R"(-- proc/self/cgroup --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_without_a_line_in_form",
                            R"(-- proc/self/cgroup --
memory
-- proc/cgroups --
memory	4	10	1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_empty_where_nothing_was_mounted",
                            R"(-- proc/self/cgroup --
-- proc/cgroups --
#subsys_name	hierarchy	num_cgroups	enabled
cpu	0	1	1
memory	0	1	1
)",
                            plenty, memory_limit::free_memory},
                budget_case{"cgroup_file_empty_memory_disabled",
                            R"(-- proc/self/cgroup --
-- proc/cgroups --
memory	0	12	0
)",
                            plenty, memory_limit::free_memory},
                // A file of lines without a v1 memory line is held to what
                // /proc/cgroups says of the controller: on a v1 hierarchy,
                // the file would list it, and its 0:: line then names a
                // hierarchy without the controller; on the unified one
                // with cgroups, it would have a 0:: line.  Where that file
                // has no memory line, as a kernel without v1 memory cgroups
                // leaves out, nothing says otherwise.
                budget_case{"cgroup_file_without_memory_beside_v1_memory",
                            R"(-- proc/self/cgroup --
1:cpu,cpuacct:/
-- proc/cgroups --
#subsys_name	hierarchy	num_cgroups	enabled
cpu	1	40	1
memory	4	15	1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_of_v2_alone_beside_v1_memory",
                            R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/
-- sys/fs/cgroup/unified/cgroup.procs --
$pid
-- sys/fs/cgroup/unified/cgroup.controllers --
-- proc/cgroups --
memory	4	15	1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_without_memory_on_v2",
                            R"(-- proc/self/cgroup --
1:name=systemd:/
-- proc/cgroups --
memory	0	80	1
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"cgroup_file_without_memory_where_none_is_made",
                            R"(-- proc/self/cgroup --
1:cpu,cpuacct:/
-- proc/cgroups --
memory	0	1	1
)",
                            plenty, memory_limit::free_memory},
                budget_case{"cgroup_file_without_memory_nor_a_word_of_it",
                            R"(-- proc/self/cgroup --
1:cpu,cpuacct:/
-- proc/cgroups --
cpu	1	40	1
)",
                            plenty, memory_limit::free_memory},
                budget_case{"v2_line_with_memory_on_v2",
                            v2_job("314572800", "max") +
                                    "-- proc/cgroups --\nmemory\t0\t80\t1\n",
                            200 * mib, memory_limit::cgroup, "/job"},
                // A kernel built without cgroups has neither the file nor a
                // cgroup file system; one that lists such a file system
                // should have it.
                budget_case{"cgroup_file_missing_without_cgroups",
                            R"(-- proc/self/cgroup (absent) --
-- proc/filesystems --
nodev	sysfs
nodev	proc
	ext4
)",
                            plenty, memory_limit::free_memory},
                budget_case{"cgroup_file_missing_beside_cgroup2",
                            R"(-- proc/self/cgroup (absent) --
-- proc/filesystems --
nodev	proc
nodev	cgroup2
	ext4
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/self/cgroup"},
                budget_case{"overcommit_mode_missing",
                            R"(-- proc/sys/vm/overcommit_memory (absent) --
)",
                            unread_budget_bytes, memory_limit::held,
                            "cannot read /proc/sys/vm/overcommit_memory"},
                budget_case{"mountinfo_longer_than_the_buffer",
                            std::string(R"(-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- decoy/job/memory.max --
1048576
-- sys/fs/cgroup/job/memory.max --
314572800
-- sys/fs/cgroup/job/memory.current --
0
)") + "-- proc/self/mountinfo --\n" +
                                    long_mountinfo(),
                            300 * mib, memory_limit::cgroup, "/job"}),
        case_name);

// Each step of a deep run reads memory.high again, as memory.max: the
// cgroup found in a tree, its memory.high changed before the recheck.  The
// recheck reads the tree's files, as the reading before it did.
TEST(memory_budget_recheck, reads_memory_high_again)
{
	// What could not be read on this machine would hold every recheck
	// to the fallback.
	if (find_memory_budget().limit == memory_limit::held) {
		GTEST_SKIP() << "this machine's budget cannot be read";
	}
	struct {
		char const *name;
		char const *high; // memory.high at the recheck, "" unread
		std::uint64_t bytes;
		memory_limit limit;
		char const *detail;
	} const cases[] = {
	        {"lowered", "20971520\n", 4 * mib, memory_limit::cgroup_high,
	         "/job"},
	        {"lifted", "max\n", 32 * mib, memory_limit::cgroup, "/job"},
	        {"unreadable", "", unread_budget_bytes, memory_limit::held,
	         "cannot read the memory cgroup's limits"},
	};
	for (auto const &c : cases) {
		fs::path const root =
		        write_tree(std::string("recheck_") + c.name,
		                   R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/job
-- sys/fs/cgroup/job/cgroup.procs --
$pid
-- sys/fs/cgroup/job/memory.max --
50331648
-- sys/fs/cgroup/job/memory.high --
41943040
-- sys/fs/cgroup/job/memory.current --
16777216
)");
		memory_budget const found =
		        memory_budget_from_files(root.c_str());
		EXPECT_EQ(found.bytes, 24 * mib) << c.name;
		EXPECT_EQ(static_cast<int>(found.limit),
		          static_cast<int>(memory_limit::cgroup_high))
		        << c.name;
		fs::path const high = root / "sys/fs/cgroup/job/memory.high";
		fs::remove(high);
		if (*c.high == '\0') {
			// A directory: it opens, and its read fails.
			fs::create_directories(high / "x");
		} else {
			std::ofstream(high) << c.high;
		}
		memory_budget const now = recheck_memory_budget();
		EXPECT_EQ(now.bytes, c.bytes) << c.name;
		EXPECT_EQ(static_cast<int>(now.limit),
		          static_cast<int>(c.limit))
		        << c.name;
		EXPECT_STREQ(now.detail, c.detail) << c.name;
		fs::remove_all(root);
	}
}

// Two checks in a row find the budget expected: the second reads again
// what the first kept open, or found again.
void expect_two_checks(char const *name, std::uint64_t bytes,
                       memory_limit limit, char const *detail)
{
	for (int check = 1; check <= 2; ++check) {
		memory_budget const now = recheck_memory_budget();
		EXPECT_EQ(now.bytes, bytes) << name << ", check " << check;
		EXPECT_EQ(static_cast<int>(now.limit), static_cast<int>(limit))
		        << name << ", check " << check;
		EXPECT_STREQ(now.detail, detail) << name << ", check " << check;
	}
}

// The checks keep the files that they read open, and each check reads them
// again from their start: a file written over in place between checks, as
// the kernel's own change, is read whole as it is now, a shorter text
// without the tail of the longer one before it.
TEST(memory_budget_recheck, reads_each_kept_file_as_it_is_now)
{
	if (find_memory_budget().limit == memory_limit::held) {
		GTEST_SKIP() << "this machine's budget cannot be read";
	}
	fs::path const root = write_tree("kept", v2_job("314572800", "max"));
	struct {
		char const *file; // written over before the checks, or null
		char const *text;
		std::uint64_t bytes;
		memory_limit limit;
		char const *detail;
	} const steps[] = {
	        {nullptr, "", 200 * mib, memory_limit::cgroup, "/job"},
	        {"sys/fs/cgroup/job/memory.current", "52428800\n", 250 * mib,
	         memory_limit::cgroup, "/job"},
	        {"sys/fs/cgroup/job/memory.max", "157286400\n", 100 * mib,
	         memory_limit::cgroup, "/job"},
	        {"proc/meminfo", "MemAvailable: 10240 kB\n", 10 * mib,
	         memory_limit::free_memory, ""},
	        {"sys/fs/cgroup/job/memory.max", "max\n", 10 * mib,
	         memory_limit::free_memory, ""},
	        {"proc/self/cgroup", "0::/gone\n", unread_budget_bytes,
	         memory_limit::held, "cannot find the memory cgroup"},
	};
	memory_budget_from_files(root.c_str());
	for (auto const &step : steps) {
		if (step.file != nullptr) {
			std::ofstream(root / step.file, std::ios::binary)
			        << step.text;
		}
		expect_two_checks(step.text, step.bytes, step.limit,
		                  step.detail);
	}
	fs::remove_all(root);
}

// Writes the files of a tree's text over those under root, and takes away
// those that it marks absent, directories and all.
void change_tree(fs::path const &root, std::string const &change)
{
	for (auto const &[name, text] : files_of(change)) {
		fs::path const path = root / name;
		fs::remove_all(path);
		if (text != absent) {
			fs::create_directories(path.parent_path());
			std::ofstream(path, std::ios::binary) << text;
		}
	}
}

// Each check reads where the process is: one moved to another cgroup, or
// whose cgroup's directory is gone or another in its place, has its cgroup
// found again and its limits read from then on, also by the next check;
// one that cannot be found again holds every check after it to the
// fallback.  The budget found before the run still names its own cgroup.
TEST(memory_budget_recheck, finds_the_cgroup_again)
{
	if (find_memory_budget().limit == memory_limit::held) {
		GTEST_SKIP() << "this machine's budget cannot be read";
	}
	std::string const before = R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/wide
-- sys/fs/cgroup/wide/cgroup.procs --
$pid
-- sys/fs/cgroup/wide/memory.max --
209715200
-- sys/fs/cgroup/wide/memory.current --
0
-- sys/fs/cgroup/narrow/cgroup.procs --
1
-- sys/fs/cgroup/narrow/memory.max --
31457280
-- sys/fs/cgroup/narrow/memory.current --
10485760
)";
	struct {
		char const *name;
		char const *change; // the tree's files at the check
		std::uint64_t bytes;
		memory_limit limit;
		char const *detail;
		// A directory moved aside first, so that the one that the
		// change puts at its path is another, as a bind would show.
		char const *aside = nullptr;
	} const cases[] = {
	        {"moved", R"(-- proc/self/cgroup --
0::/narrow
-- sys/fs/cgroup/narrow/cgroup.procs --
$pid
-- sys/fs/cgroup/wide/cgroup.procs --
1
)",
	         20 * mib, memory_limit::cgroup, "/narrow"},
	        {"moved_out_of_sight", R"(-- proc/self/cgroup --
0::/elsewhere
)",
	         unread_budget_bytes, memory_limit::held,
	         "cannot find the memory cgroup"},
	        {"cgroup_file_emptied", R"(-- proc/self/cgroup --
)",
	         unread_budget_bytes, memory_limit::held,
	         "cannot read /proc/self/cgroup"},
	        {"cgroup_file_without_memory_beside_v1_memory",
	         R"(-- proc/self/cgroup --
1:cpu,cpuacct:/
-- proc/cgroups --
memory	4	15	1
)",
	         unread_budget_bytes, memory_limit::held,
	         "cannot read /proc/self/cgroup"},
	        {"another_in_its_place",
	         R"(-- sys/fs/cgroup/wide/cgroup.procs --
1
-- sys/fs/cgroup/wide/memory.max --
1073741824
-- sys/fs/cgroup/wide/memory.current --
0
)",
	         unread_budget_bytes, memory_limit::held,
	         "cannot find the memory cgroup", "sys/fs/cgroup/wide"},
	        // The same cgroup, its hierarchy mounted elsewhere now.
	        {"directory_gone", R"(-- sys/fs/cgroup/wide (absent) --
-- proc/self/mountinfo --
31 22 0:26 / /mnt/cgroup rw - cgroup2 cgroup2 rw
-- mnt/cgroup/cgroup.controllers --
memory
-- mnt/cgroup/wide/cgroup.procs --
$pid
-- mnt/cgroup/wide/memory.max --
104857600
-- mnt/cgroup/wide/memory.current --
0
)",
	         100 * mib, memory_limit::cgroup, "/wide"},
	};
	for (auto const &c : cases) {
		fs::path const root =
		        write_tree(std::string("again_") + c.name, before);
		memory_budget const found =
		        memory_budget_from_files(root.c_str());
		EXPECT_EQ(found.bytes, 200 * mib) << c.name;
		if (c.aside != nullptr) {
			fs::rename(root / c.aside, root / "aside");
		}
		change_tree(root, c.change);
		expect_two_checks(c.name, c.bytes, c.limit, c.detail);
		EXPECT_STREQ(found.detail, "/wide") << c.name;
		fs::remove_all(root);
	}
}

// A check reads the data limit's headroom again from this process's own
// status, as what a step opens counts under RLIMIT_DATA, beside the cgroup
// of the tree; the tree is written in the child, whose ID its list names.
TEST(memory_budget_recheck, holds_to_the_data_limit)
{
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator does not apply a guest's "
		                "resource limits";
	}
	if (find_memory_budget().limit == memory_limit::held) {
		GTEST_SKIP() << "this machine's budget cannot be read";
	}
	struct {
		char const *name;
		bool data_limit; // 64 MiB above VmData, or none
		memory_limit limit;
		char const *detail;
	} const cases[] = {
	        {"data_limit_binds", true, memory_limit::ulimit_d, ""},
	        {"cgroup_binds_without_it", false, memory_limit::cgroup,
	         "/job"},
	};
	for (auto const &c : cases) {
		EXPECT_EXIT(
		        {
			        fs::path const root = write_tree(
			                std::string("recheck_") + c.name,
			                v2_job("314572800", "max"));
			        std::uint64_t const room = 64 * mib;
			        rlimit limit{};
			        getrlimit(RLIMIT_DATA, &limit);
			        limit.rlim_cur =
			                c.data_limit
			                        ? static_cast<rlim_t>(
			                                  status_bytes(
			                                          "VmData:") +
			                                  room)
			                        : RLIM_INFINITY;
			        if (setrlimit(RLIMIT_DATA, &limit) != 0) {
				        std::perror("setrlimit");
				        _exit(2);
			        }
			        memory_budget const found =
			                memory_budget_from_files(root.c_str());
			        memory_budget const now =
			                recheck_memory_budget();
			        fs::remove_all(root);
			        // The reads of the status take a little of the
			        // room, but never more than a few MiB.
			        std::uint64_t const want =
			                c.data_limit ? room : 200 * mib;
			        exit_with({{found.limit == memory_limit::cgroup,
			                    "the tree's cgroup is found"},
			                   {now.limit == c.limit,
			                    "the limit is named"},
			                   {std::string(now.detail) == c.detail,
			                    "the detail is the limit's"},
			                   {now.bytes <= want &&
			                            now.bytes > want - 8 * mib,
			                    "the budget is the room left"}});
		        },
		        testing::ExitedWithCode(0), "")
		        << c.name;
	}
}

// A process moved after /proc/self/cgroup was read is not listed in the
// cgroup that the file named: the file is read once more, and the cgroup
// that it names now is the one.  The list of the cgroup named first is a
// pipe, whose writer moves the process when the list is opened.
TEST(memory_budget, looks_again_for_a_process_moved_while_it_is_looked_for)
{
	fs::path const root = write_tree("moved_while_looked_for",
	                                 R"(-- proc/self/mountinfo --
30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw
-- proc/self/cgroup --
0::/old
-- sys/fs/cgroup/old/memory.max --
104857600
-- sys/fs/cgroup/old/memory.current --
0
-- sys/fs/cgroup/new/cgroup.procs --
$pid
-- sys/fs/cgroup/new/memory.max --
314572800
-- sys/fs/cgroup/new/memory.current --
0
)");
	fs::path const list = root / "sys/fs/cgroup/old/cgroup.procs";
	ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
	std::thread mover([&root, &list] {
		int const fd = open(list.c_str(), O_WRONLY | O_CLOEXEC);
		std::ofstream(root / "moved") << "0::/new\n";
		fs::rename(root / "moved", root / "proc/self/cgroup");
		if (fd >= 0) {
			EXPECT_EQ(write(fd, "1\n", 2), 2);
			close(fd);
		}
	});
	memory_budget const budget = memory_budget_from_files(root.c_str());
	// A reading that never opened the list leaves the mover waiting for
	// a reader: this one, open until the mover is done.
	int const last = open(list.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	mover.join();
	close(last);
	EXPECT_EQ(budget.bytes, 300 * mib);
	EXPECT_EQ(static_cast<int>(budget.limit),
	          static_cast<int>(memory_limit::cgroup));
	EXPECT_STREQ(budget.detail, "/new");
	fs::remove_all(root);
}

std::uint64_t mem_available()
{
	std::ifstream in("/proc/meminfo");
	std::string key;
	std::uint64_t kib = 0;
	std::string unit;
	while (in >> key >> kib >> unit) {
		if (key == "MemAvailable:") {
			return kib * 1024;
		}
	}
	return 0;
}

// The budget is read between two readings of MemAvailable, which others
// move while it runs; when it lies above both, the machine may have moved
// in between, so it is tried again, and only a budget above every try's
// readings fails.
TEST(memory_budget, on_this_machine_is_within_what_is_available)
{
	std::uint64_t before = 0;
	std::uint64_t after = 0;
	memory_budget budget{};
	for (int attempt = 0; attempt < 20; ++attempt) {
		before = mem_available();
		budget = find_memory_budget();
		after = mem_available();
		if (budget.bytes <= std::max(before, after)) {
			break;
		}
	}
	ASSERT_GT(before, 0U) << "no MemAvailable in /proc/meminfo";
	EXPECT_NE(static_cast<int>(budget.limit),
	          static_cast<int>(memory_limit::held))
	        << budget.detail;
	EXPECT_GT(budget.bytes, 0U);
	EXPECT_LE(budget.bytes, std::max(before, after));
}

struct limit_case {
	char const *name;
	int resource;
	char const *used; // the status field that the limit counts against
	memory_limit limit;
};

void PrintTo(limit_case const &c, std::ostream *os)
{
	*os << c.name;
}

class limit_table : public testing::TestWithParam<limit_case> {};

// The limit is set in a child, so that the test process keeps its own.
TEST_P(limit_table, leaves_the_headroom_under_the_limit)
{
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator does not apply a guest's "
		                "resource limits";
	}
	limit_case const &c = GetParam();
	EXPECT_EXIT(
	        {
		        int const resource = c.resource;
		        std::uint64_t const room = 64 * mib;
		        // Address space that is not data, so that the two
		        // figures of the status lie far apart.
		        if (mmap(nullptr, gib, PROT_NONE,
		                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
		                 -1, 0) == MAP_FAILED) {
			        std::perror("mmap");
			        _exit(2);
		        }
		        rlimit limit{};
		        getrlimit(resource, &limit);
		        limit.rlim_cur = static_cast<rlim_t>(
		                status_bytes(c.used) + room);
		        if (setrlimit(resource, &limit) != 0) {
			        std::perror("setrlimit");
			        _exit(2);
		        }
		        memory_budget const budget =
		                memory_budget_from_limits("");
		        // The reads of the status above take a little of the
		        // room, but never more than a few MiB.
		        std::fprintf(
		                stderr, "budget %llu\n",
		                static_cast<unsigned long long>(budget.bytes));
		        exit_with({{budget.bytes <= room,
		                    "the budget is in the room"},
		                   {budget.bytes > room - 8 * mib,
		                    "the budget is nearly the room"},
		                   {budget.limit == c.limit,
		                    "the limit is named"},
		                   {find_memory_budget().bytes <= budget.bytes,
		                    "the whole budget holds the limit"}});
	        },
	        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
        limits, limit_table,
        testing::Values(limit_case{"address_space", RLIMIT_AS,
                                   "VmSize:", memory_limit::ulimit_v},
                        limit_case{"data", RLIMIT_DATA,
                                   "VmData:", memory_limit::ulimit_d}),
        [](testing::TestParamInfo<limit_case> const &p) {
	        return std::string(p.param.name);
        });

TEST(memory_budget_limits, a_limit_used_up_leaves_nothing)
{
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator does not apply a guest's "
		                "resource limits";
	}
	// The status of a fixture tree says more is used than the limit
	// allows; the process itself stays well within it.
	fs::path const root =
	        fs::path(testing::TempDir()) /
	        ("memory_budget_" + std::to_string(getpid()) + "_status");
	fs::create_directories(root / "proc/self");
	std::ofstream(root / "proc/self/status")
	        << "Name:\tunit_tests\nVmSize:\t99999999999 kB\n"
	           "VmData:\t1000 kB\n";
	EXPECT_EXIT(
	        {
		        rlimit limit{};
		        getrlimit(RLIMIT_AS, &limit);
		        limit.rlim_cur = static_cast<rlim_t>(
		                status_bytes("VmSize:") + 256 * mib);
		        setrlimit(RLIMIT_AS, &limit);
		        memory_budget const used_up =
		                memory_budget_from_limits(root.c_str());
		        // A status without the figure the limit needs is one
		        // that cannot be read, never one without a limit.
		        std::ofstream(root / "proc/self/status")
		                << "Name:\tunit_tests\nVmData:\t1000 kB\n";
		        memory_budget const unread =
		                memory_budget_from_limits(root.c_str());
		        // Nor under a data limit alone: the kernel always
		        // writes both figures.
		        limit.rlim_cur = limit.rlim_max;
		        setrlimit(RLIMIT_AS, &limit);
		        rlimit data{};
		        getrlimit(RLIMIT_DATA, &data);
		        data.rlim_cur = static_cast<rlim_t>(
		                status_bytes("VmData:") + 256 * mib);
		        setrlimit(RLIMIT_DATA, &data);
		        memory_budget const data_alone =
		                memory_budget_from_limits(root.c_str());
		        exit_with({{used_up.bytes == 0, "nothing is left"},
		                   {used_up.limit == memory_limit::ulimit_v,
		                    "the limit is ulimit -v"},
		                   {unread.limit == memory_limit::held,
		                    "a status without the figure is unread"},
		                   {unread.bytes == unread_budget_bytes,
		                    "an unread status leaves the fallback"},
		                   {data_alone.limit == memory_limit::held,
		                    "nor is one under a data limit alone"}});
	        },
	        testing::ExitedWithCode(0), "");
	fs::remove_all(root);
}

// A root too long for any path under it reads nothing, neither when the
// budget is found nor at the checks after it, and never the real system.
TEST(memory_budget_recheck, reads_nothing_under_a_root_too_long)
{
	std::string const root = "/" + std::string(PATH_MAX, 'r');
	EXPECT_EXIT(
	        {
		        memory_budget const found =
		                memory_budget_from_files(root.c_str());
		        memory_budget const now = recheck_memory_budget();
		        exit_with({{found.limit == memory_limit::held,
		                    "the budget found is held"},
		                   {std::string(found.detail) ==
		                            "cannot read /proc/meminfo",
		                    "the first file is named"},
		                   {now.limit == memory_limit::held,
		                    "the check is held"}});
	        },
	        testing::ExitedWithCode(0), "");
}

TEST(memory_budget_limits, none_when_unlimited)
{
	for (auto const resource : {RLIMIT_AS, RLIMIT_DATA}) {
		rlimit limit{};
		getrlimit(resource, &limit);
		if (limit.rlim_max != RLIM_INFINITY) {
			GTEST_SKIP()
			        << "a hard limit that cannot be lifted here";
		}
	}
	EXPECT_EXIT(
	        {
		        for (auto const resource : {RLIMIT_AS, RLIMIT_DATA}) {
			        rlimit limit{};
			        getrlimit(resource, &limit);
			        limit.rlim_cur = RLIM_INFINITY;
			        setrlimit(resource, &limit);
		        }
		        exit_with({{memory_budget_from_limits("").limit ==
		                            memory_limit::none,
		                    "no limit is named"}});
	        },
	        testing::ExitedWithCode(0), "");
}

} // namespace
