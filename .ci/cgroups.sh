# shellcheck shell=bash
# The memory cgroups that the steps' tests run in; sourced by .ci/run,
# which gives its scratch directory and sets step to the step it runs.
: "${work:?}"
step=
# shellcheck source-path=SCRIPTDIR source=../tests/memory_cgroup.sh
. tests/memory_cgroup.sh

# Every step that runs tests runs them in a memory cgroup of 1.5 GiB of its
# own, which stands for a small machine: a test that needs more fails here,
# not on a user's.  The step's builds run outside it, as a developer's do,
# and the tests' own cgroups are made below it.  Where no such cgroup can
# be made, as in a container that was given none, the step says so and
# runs without.
memory_limit=1536M
cgroup_mode=
cgroup_home=
cgroup_base=
cgroup_leaf=
cgroup_why=
cgroup_said=

# Finds how this machine can make the steps' cgroups: a child of the
# runner's own under cgroup v1; under v2, a child with the memory
# controller, which only a cgroup with no processes of its own may hand
# down, so the runner first moves into a leaf beside the steps' cgroups;
# or else a scope of systemd's.
setup_memory_cgroups() {
	local probe
	if cgroup_home=$(memory_cgroup_v1); then
		cgroup_base=$cgroup_home
		probe=$cgroup_base/factorial-ci-$$-probe
		if mkdir "$probe" 2>/dev/null && limit_memory_cgroup v1 "$probe"; then
			cgroup_mode=v1
		else
			cgroup_why="cannot make a memory cgroup below $cgroup_home"
		fi
		rmdir "$probe" 2>/dev/null || true
	elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
		cgroup_home=$(memory_cgroup_v2)
		cgroup_base=$cgroup_home
		if ! grep -qw memory "$cgroup_home/cgroup.controllers" 2>/dev/null; then
			cgroup_why="the memory controller is not given to $cgroup_home"
		elif grep -qw memory "$cgroup_home/cgroup.subtree_control"; then
			cgroup_mode=v2
		else
			cgroup_leaf=$cgroup_base/factorial-ci-$$-runner
			if mkdir "$cgroup_leaf" 2>/dev/null &&
				echo $$ >"$cgroup_leaf/cgroup.procs" 2>/dev/null &&
				echo +memory >"$cgroup_home/cgroup.subtree_control" 2>/dev/null; then
				cgroup_home=$cgroup_leaf
				cgroup_mode=v2
			else
				cgroup_why="cannot give the memory controller to cgroups below $cgroup_home"
				echo $$ >"$cgroup_home/cgroup.procs" 2>/dev/null || true
				rmdir "$cgroup_leaf" 2>/dev/null || true
				cgroup_leaf=
			fi
		fi
		if [ -n "$cgroup_mode" ]; then
			probe=$cgroup_base/factorial-ci-$$-probe
			if ! { mkdir "$probe" 2>/dev/null && limit_memory_cgroup v2 "$probe"; }; then
				cgroup_why="cannot make a memory cgroup below $cgroup_base"
				cgroup_mode=
			fi
			rmdir "$probe" 2>/dev/null || true
		fi
	else
		cgroup_why="no memory cgroup is mounted"
	fi
	if [ -z "$cgroup_mode" ] && [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] &&
		systemd_scope true 2>/dev/null; then
		cgroup_mode=systemd
	fi
}

# Sets the limit, and for swap too where the kernel counts it, so that
# the tests cannot swap out of it.
limit_memory_cgroup() {
	if [ "$1" = v1 ]; then
		echo "$memory_limit" >"$2/memory.limit_in_bytes" 2>/dev/null || return
		[ ! -e "$2/memory.memsw.limit_in_bytes" ] ||
			echo "$memory_limit" >"$2/memory.memsw.limit_in_bytes" 2>/dev/null
	else
		echo "$memory_limit" >"$2/memory.max" 2>/dev/null || return
		[ ! -e "$2/memory.swap.max" ] || echo 0 >"$2/memory.swap.max" 2>/dev/null
	fi
}

systemd_scope() {
	systemd-run --scope --quiet -p MemoryMax="$memory_limit" -p MemorySwapMax=0 -- "$@"
}

# Runs the command, a program rather than a function of this script, in
# the current step's cgroup, made on first use: the shell that runs it
# moves in for the command, and back out after it.
in_memory_cgroup() {
	local cgroup=$cgroup_base/factorial-ci-$$-$step
	case $cgroup_mode in
	v1 | v2)
		[ -d "$cgroup" ] || { mkdir "$cgroup" && limit_memory_cgroup "$cgroup_mode" "$cgroup"; }
		echo "$BASHPID" >"$cgroup/cgroup.procs"
		"$@"
		echo "$BASHPID" >"$cgroup_home/cgroup.procs"
		;;
	systemd)
		# The scope goes with its last process: that process notes the peak.
		# shellcheck disable=SC2016
		systemd_scope sh -c '"$@" && status=0 || status=$?
			cat "/sys/fs/cgroup$(sed -n "s/^0:://p" /proc/self/cgroup)/memory.peak" \
				>>"$0" 2>/dev/null
			exit $status' "$work/peaks.$step" "$@"
		;;
	*)
		[ "$cgroup_said" = "$step" ] ||
			echo "-- $step: its tests run in no memory cgroup: $cgroup_why"
		cgroup_said=$step
		"$@"
		;;
	esac
}

# Says how much the step's tests took at most, and removes its cgroup
# and those that its tests left below it, waiting a little for what is
# still ending, such as a server that was told to stop.
end_memory_cgroup() {
	local cgroup=$cgroup_base/factorial-ci-$$-$1 peak='' tries=0
	if [ -d "$cgroup" ]; then
		echo $$ >"$cgroup_home/cgroup.procs" 2>/dev/null || true
		if [ -f "$cgroup/memory.max_usage_in_bytes" ]; then
			peak=$(cat "$cgroup/memory.max_usage_in_bytes")
		elif [ -f "$cgroup/memory.peak" ]; then
			peak=$(cat "$cgroup/memory.peak")
		fi
		# What a step's tests left behind gets ten seconds to end, and
		# is then killed, so that nothing of it outlives the step.
		until find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null; do
			if [ "$tries" -eq 20 ]; then
				cat "$cgroup"/cgroup.procs "$cgroup"/*/cgroup.procs 2>/dev/null |
					xargs -r kill -KILL 2>/dev/null || true
			elif [ "$tries" -eq 30 ]; then
				echo "-- $1: cannot remove $cgroup: processes are left in it"
				break
			fi
			tries=$((tries + 1))
			sleep 0.5
		done
	elif [ -f "$work/peaks.$1" ]; then
		peak=$(sort -n "$work/peaks.$1" | tail -n 1)
	fi
	[ -z "$peak" ] || echo "-- $1: peak $((peak / 1048576)) MiB"
}

# Puts the runner back where it was.
leave_memory_cgroups() {
	[ -n "$cgroup_leaf" ] || return 0
	if echo -memory >"$cgroup_base/cgroup.subtree_control" 2>/dev/null &&
		echo $$ >"$cgroup_base/cgroup.procs" 2>/dev/null; then
		rmdir "$cgroup_leaf" 2>/dev/null || true
	fi
}
