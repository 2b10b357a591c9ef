# shellcheck shell=bash
# Sourced by tests/cli.sh, .ci/cgroups.sh and .ci/guest.sh, which look for
# the memory cgroup that they are in.

# memory_cgroup_v1: prints the directory of this process's cgroup in the
# memory hierarchy of cgroup v1, mounted at /sys/fs/cgroup/memory, with no
# trailing slash; fails where it has none or that is not mounted.
memory_cgroup_v1() {
	local line dir
	line=$(grep -E '^[0-9]+:([^:]*,)?memory(,[^:]*)?:' /proc/self/cgroup) || return
	# The path, which may hold colons itself, follows the second colon.
	dir=/sys/fs/cgroup/memory${line#*:*:}
	[ -d "$dir" ] || return
	printf '%s\n' "${dir%/}"
}

# memory_cgroup_v2: prints the directory of this process's cgroup in the
# unified hierarchy, mounted at /sys/fs/cgroup, with no trailing slash.
memory_cgroup_v2() {
	local path
	path=$(sed -n 's/^0:://p' /proc/self/cgroup)
	printf '%s\n' "/sys/fs/cgroup${path%/}"
}
