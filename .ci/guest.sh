#!/bin/bash
# The guest's side of .ci/kernels.sh: runs the end-to-end rows and the unit
# rows that read the live system as root, in a memory cgroup v2 of their
# own, and says on the console how they ended, then powers off.
#
# usage: guest.sh plain|systemd
#
# plain: the guest's first process, which mounts what the rows need and
# makes their cgroup.  systemd: started by a unit that systemd, PID 1, runs
# in a cgroup of its own; the rows of systemd-run's limits run too.
set -u
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
here=/factorial
mode=${1:-plain}
# shellcheck source=/dev/null
. "$here/settings"
# shellcheck source-path=SCRIPTDIR source=../tests/memory_cgroup.sh
. "$here/memory_cgroup.sh"
export FACTORIAL_TIME_FACTOR
export FACTORIAL_DENY=$here/deny_syscall
[ -x "$FACTORIAL_DENY" ] || unset FACTORIAL_DENY

# say_status N: the one line that tells the host how the rows ended,
# marked with the host's word for this boot, which no row can know and
# so cannot forge; then powers off.
say_status() {
	echo "FACTORIAL-GUEST-STATUS-$FACTORIAL_NONCE=$1"
	echo o >/proc/sysrq-trigger
	sleep 60
	# Should the power stay on, the first process ending panics the kernel.
}

# What the guest cannot set up fails it: rows that then skip are no test.
if [ "$mode" = plain ]; then
	{ mount -t proc proc /proc && mount -t sysfs sysfs /sys &&
		mount -t devtmpfs devtmpfs /dev && mount -t cgroup2 cgroup2 /sys/fs/cgroup &&
		mount -t tmpfs tmpfs /tmp &&
		# What udev or systemd would link, which bash's process
		# substitution needs.
		ln -s /proc/self/fd /dev/fd && ln -s fd/0 /dev/stdin &&
		ln -s fd/1 /dev/stdout && ln -s fd/2 /dev/stderr; } || setup_failed=1
	exec </dev/null >/dev/console 2>&1
	if [ -n "${setup_failed-}" ]; then
		echo 'guest: cannot mount what the rows need'
		say_status 1
		exit 1
	fi
fi
# The cgroup rows are what the guests are for: a group of them that skips fails.
export FACTORIAL_REQUIRE_CGROUP=1

echo FACTORIAL-GUEST-BEGIN
huge=$(cat /sys/kernel/mm/transparent_hugepage/hpage_pmd_size 2>/dev/null) || huge=0
echo "FACTORIAL-GUEST-KERNEL $(uname -r), $(($(getconf PAGESIZE) >> 10)) KiB pages," \
	"$((huge >> 20)) MiB huge pages, $(nproc) CPUs"
failed=0

# row_group NAME COMMAND...: runs COMMAND, counting it failed unless it
# ends with status 0.
row_group() {
	local name=$1 start=$SECONDS status
	shift
	"$@"
	status=$?
	echo "guest: $name: status $status after $((SECONDS - start)) s"
	[ "$status" -eq 0 ] || failed=$((failed + 1))
}

# The rows' cgroup, of the same size as CI's: the plain guest makes it
# below the root, whose processes the rule against internal processes
# leaves alone; systemd's unit has it already.
suite=/sys/fs/cgroup/factorial-suite
in_suite() {
	if [ "$mode" = plain ]; then
		# shellcheck disable=SC2016
		sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$suite" "$@"
	else
		"$@"
	fi
}
if [ "$mode" = plain ] && ! { echo +memory >/sys/fs/cgroup/cgroup.subtree_control &&
	mkdir "$suite" && echo 1536M >"$suite/memory.max"; }; then
	echo "guest: cannot make the rows' cgroup $suite"
	say_status 1
	exit 1
fi

row_group cli in_suite bash "$here/cli.sh" "$here/factorial"
# What the rows made and moved for their cgroup is put back: no cgroup
# is left below the one they ran in, it hands no controller down, and
# systemd, told that the scope's last process ended, soon removes it.
[ "$mode" = plain ] || suite=$(memory_cgroup_v2)
put_back() {
	local left tries=0
	while compgen -G '/sys/fs/cgroup/system.slice/run-*.scope/holder' >/dev/null &&
		[ "$tries" -lt 10 ]; do
		sleep 1
		tries=$((tries + 1))
	done
	left=$(find "$suite" -mindepth 1 -type d; cat "$suite/cgroup.subtree_control"
		compgen -G '/sys/fs/cgroup/system.slice/run-*.scope/holder')
	[ -z "$left" ] || printf 'guest: left in %s: %s\n' "$suite" "$left"
	[ -z "$left" ]
}
row_group cgroups_put_back put_back
row_group unit_rows in_suite timeout -k 10 $((20 * FACTORIAL_TIME_FACTOR)) \
	"$here/unit_tests" --gtest_brief=1 --gtest_filter="$FACTORIAL_UNIT_ROWS"

# systemd's own limits, as a user sets them: a deep run in a scope of
# MemoryMax= or MemoryHigh= ends with the line naming the scope, never
# killed and never crawling, within a time limit that a run throttled
# above memory.high misses; an input that fits prints its answer.
scope_rows() {
	local case property n want line status bad=0 scope='/system\.slice/run-[^/]+\.scope'
	for case in MemoryMax=300M:50000000:1 MemoryHigh=300M:50000000:1 \
		MemoryMax=300M:20000000:0 MemoryHigh=300M:20000000:0; do
		IFS=: read -r property n want <<<"$case"
		line=$(timeout -k 5 $((20 * FACTORIAL_TIME_FACTOR)) systemd-run --scope --quiet \
			-p "$property" -p MemorySwapMax=0 "$here/factorial" <<<"$n" 2>&1)
		status=$?
		echo "guest: systemd-run -p $property, $n levels: status $status: $line"
		case $want:${property%%=*} in
		0:*) [ "$status:$line" = 0:0 ] ;;
		1:MemoryMax) [ "$status" = 1 ] && [[ $line =~ ^factorial:\ $n\ needs\ .*\(cgroup\ $scope\)$ ]] ;;
		1:MemoryHigh) [ "$status" = 1 ] &&
			[[ $line =~ ^factorial:\ $n\ needs\ .*\(cgroup\ $scope,\ memory\.high\)$ ]] ;;
		esac || bad=$((bad + 1))
	done
	return "$bad"
}
[ "$mode" = plain ] || row_group systemd-run scope_rows

say_status "$failed"
