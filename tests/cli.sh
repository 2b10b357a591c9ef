#!/bin/bash
# End-to-end rows for the factorial binary: bytes in, exact bytes and status out.
#
# usage: [FACTORIAL_EMULATOR=COMMAND] [FACTORIAL_TIME_FACTOR=N]
#        [FACTORIAL_DENY=PATH] cli.sh PATH-TO-FACTORIAL [--sanitized]
#
# --sanitized: the binary is built with AddressSanitizer, which cannot start
# under an address-space limit or a small stack, and handles SIGSEGV itself.
#
# FACTORIAL_EMULATOR: a command, with its arguments split at blanks, that
# runs a binary built for another machine, such as qemu-aarch64-static.
# Every row then runs the binary under it.
#
# FACTORIAL_TIME_FACTOR: how many times longer than natively a run may take,
# as under an emulator; every run has a time limit of its own.
#
# FACTORIAL_DENY: the tests' deny_syscall helper, which runs a command with
# one system call made to fail; the rows that need it are skipped without.
#
# FACTORIAL_SYSTEM=windows: the binary is a Windows program.  Its lines end
# in \r\n, its C library words its reasons in its own way, and each group of
# rows that cannot apply there is skipped with its reason.
#
# No row needs more than 1 GiB of memory, whatever a level takes in the
# build: a deep run is held by a limit of its own, or its depth is chosen
# from what this build takes a level.
set -u

bin=$1
sanitized=no
[ "${2-}" = --sanitized ] && sanitized=yes
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# No single run of the program takes more than a second natively, so one
# that takes half a minute is stuck, and is stopped there instead of
# holding up the suite.
row_time=$((30 * ${FACTORIAL_TIME_FACTOR:-1}))

# timed COMMAND...: runs COMMAND within a row's time limit.
timed() {
	timeout -k 5 "$row_time" "$@"
}

# limited OPTION KIB COMMAND...: runs COMMAND under ulimit OPTION KIB, within
# the time limit.  The limit is set in the shell that then becomes COMMAND,
# the "${with_ulimit[@]}" prefix, so that the time limit's own process need
# not start under it.
# shellcheck disable=SC2016
with_ulimit=(bash -c 'ulimit "$1" "$2" && shift 2 && exec "$@"' with_ulimit)
limited() {
	timed "${with_ulimit[@]}" "$@"
}

# Under an emulator, $bin becomes a script that execs the emulator on the
# binary, so that every row, and env -i with its empty PATH, runs it alike.
# The emulator is named by the program that it runs, the first word that is
# neither env nor a variable's setting.
emulator=()
emulator_name=
if [ -n "${FACTORIAL_EMULATOR-}" ]; then
	read -ra emulator <<<"$FACTORIAL_EMULATOR"
	emulator[0]=$(command -v "${emulator[0]}") || {
		printf 'cli.sh: no emulator %s\n' "${emulator[0]}" >&2
		exit 1
	}
	for word in "${emulator[@]}"; do
		[[ $word == */env || $word == env || $word == *=* ]] && continue
		emulator_name=${word##*/}
		break
	done
	target=$(readlink -f -- "$bin")
	# The script is for sh, which sets no locale and so has nothing to say
	# about the environment row's; each word goes in single quotes.
	{
		printf '#!/bin/sh\nexec'
		for word in "${emulator[@]}" "$target"; do
			printf " '%s'" "${word//\'/\'\\\'\'}"
		done
		# shellcheck disable=SC2016
		printf ' "$@"\n'
	} >"$tmp/emulated"
	chmod +x "$tmp/emulated"
	bin=$tmp/emulated
fi
passed=0
failed=0

windows=no
[ "${FACTORIAL_SYSTEM-}" = windows ] && windows=yes
# The platform's line end, as printf %b writes it: every expected line ends
# with it.
line_end='\n'
[ "$windows" = yes ] && line_end='\r\n'

# The groups of cgroup rows that must run where FACTORIAL_REQUIRE_CGROUP is
# set, as in the kernels' guests, whose whole point they are: there a skip
# of one of them fails.
cgroup_groups='memory cgroup rows|rows of where the process is'
cgroup_groups+='|rows of a memory mount as containers have it|rows of steps taken when granted'
cgroup_groups+='|memory\.high and namespace root rows|row of a cgroup named with escapes'
cgroup_groups+='|row of a run moved to another cgroup|row of another cgroup bound over .*'
cgroup_groups+='|rows of a /proc/self/cgroup bound over|row cgroup_[a-z_]+'

# skip WHAT REASON: says that a group of rows does not apply here, and why.
skip() {
	if [ -n "${FACTORIAL_REQUIRE_CGROUP-}" ] && [[ $1 =~ ^the\ ($cgroup_groups)$ ]]; then
		fail "$1" "cannot run, yet cgroup rows are required: $2"
		return
	fi
	printf 'skipped %s: %s\n' "$1" "$2"
}

# fail NAME WHY: counts a failure that verify cannot see.
fail() {
	printf 'FAIL %s: %s\n' "$1" "$2"
	failed=$((failed + 1))
}

# plain_lines FILE: FILE with the platform's line ends made \n; fails when a
# line ends otherwise.
plain_lines() {
	if [ "$windows" = yes ]; then
		! grep -qv $'\r$' "$1" && sed 's/\r$//' "$1"
	else
		cat "$1"
	fi
}

# A native static binary maps little beside its stack, which the rows with
# the smallest limits need.  (Read whole first: grep -q would end the pipe
# early.)
static_binary=no
headers=$(readelf -l -n "$bin" 2>/dev/null)
if [ "${#emulator[@]}" -eq 0 ] && grep -q 'LOAD' <<<"$headers" &&
	! grep -q 'INTERP' <<<"$headers"; then
	static_binary=yes
fi

no_integer='factorial: no integer on standard input\n'

# The system's page and transparent huge page, in bytes (huge_bytes 0
# where there are none), and the size from which a stack opens in huge
# pages, thirty-two of them, as the program has it; empty when never.
page_bytes=$(getconf PAGESIZE 2>/dev/null) || page_bytes=4096
huge_bytes=0
thp=/sys/kernel/mm/transparent_hugepage
if [ -r "$thp/enabled" ] && ! grep -q '\[never\]' "$thp/enabled"; then
	huge_bytes=$(cat "$thp/hpage_pmd_size" 2>/dev/null) || huge_bytes=0
fi
huge_from=
[ "$huge_bytes" -gt 65536 ] && [ "$huge_bytes" -gt "$page_bytes" ] && huge_from=$((huge_bytes * 32))

# What a deep run may add to what verify sees: that it timed out, or never
# got deep.
run_note=

# verify NAME STATUS STDOUT STDERR
# verify NAME STATUS STDOUT -E PATTERN
#   compares the last run, kept in $tmp, with the expected status and the
#   exact bytes (printf %b escapes) of standard output, and with the exact
#   bytes of standard error, or with one line of it that matches the
#   extended regular expression PATTERN.
verify() {
	local name=$1 want_status=$2 want_out=$3 want_err=${4-} pattern='' why=''
	[ "$want_err" = -E ] && pattern=$5 want_err=
	printf '%b' "${want_out//\\n/$line_end}" >"$tmp/want_out"
	printf '%b' "${want_err//\\n/$line_end}" >"$tmp/want_err"
	# Windows' C library has reason texts of its own: any reason will do.
	if [ "$windows" = yes ] && [ -z "$pattern" ] &&
		[[ $want_err =~ ^(factorial: (read|write) error: ).+'\n'$ ]]; then
		pattern="${BASH_REMATCH[1]}.+"
	fi
	[ "$status" = 124 ] && run_note="timed out after $row_time s"
	[ -n "$run_note" ] && why=$run_note
	[ "$status" = "$want_status" ] || why="$why${why:+; }status $status, not $want_status"
	cmp -s "$tmp/out" "$tmp/want_out" ||
		why="$why${why:+; }stdout $(od -An -c "$tmp/out" | tr -s ' ')"
	if [ -n "$pattern" ]; then
		plain_lines "$tmp/err" >"$tmp/err_lines" &&
			grep -Eqx -- "$pattern" "$tmp/err_lines" && [ "$(wc -l <"$tmp/err")" = 1 ] ||
			why="$why${why:+; }stderr '$(cat "$tmp/err")'"
	else
		cmp -s "$tmp/err" "$tmp/want_err" ||
			why="$why${why:+; }stderr '$(cat "$tmp/err")'"
	fi
	run_note=
	if [ -n "$why" ]; then
		fail "$name" "$why"
	else
		passed=$((passed + 1))
	fi
}

# row NAME INPUT STDOUT STDERR STATUS: INPUT goes to standard input as is.
row() {
	printf '%b' "$2" >"$tmp/in"
	timed "$bin" <"$tmp/in" >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify "$1" "$5" "$3" "$4"
}

# A pipe that never has anything to read: a read from it with a time limit
# waits that long without starting a process, so that a loop that watches
# a run takes nothing from a busy machine's time for itself.
mkfifo "$tmp/never"
exec 9<>"$tmp/never"
pause() {
	read -r -t 0.005 -u 9 _ || :
}

# resident PID: sets resident to what PID has resident, in KiB (VmRSS); 0
# once it is gone.
resident() {
	local key value _
	resident=0
	{
		while read -r key value _; do
			[ "$key" = VmRSS: ] && resident=$value && break
		done <"/proc/$1/status"
	} 2>/dev/null
}

# What a run has resident once it is well into its recursion: more than the
# shell, perl or the C library's start take, and under an emulator more
# than the emulator's own.
deep_kib=24576
[ "${#emulator[@]}" -gt 0 ] && deep_kib=65536

# deep_run INPUT ACTION COMMAND...: runs COMMAND, which ends in an exec of
# the program, with INPUT and a line end on standard input and its output in
# $tmp; once it is deep in its recursion (deep_kib resident), stops it with
# SIGSTOP, calls ACTION with its PID, continues it and waits for it, setting
# status.  What ACTION does then reaches a run that is surely in the middle.
# A run that outlasts the time limit is killed; one that ends before it is
# deep says so through verify.
deep_run() {
	local input=$1 action=$2 pid watchdog state
	shift 2
	rm -f "$tmp/timed_out"
	"$@" <<<"$input" >"$tmp/out" 2>"$tmp/err" &
	pid=$!
	# The watchdog takes its sleep along when it is called off, so that
	# nothing holds the suite's output open after it.
	(
		sleeper=
		trap '[ -z "$sleeper" ] || kill "$sleeper"; exit' TERM
		sleep "$row_time" &
		sleeper=$!
		wait "$sleeper"
		: >"$tmp/timed_out"
		kill -KILL "$pid"
	) >/dev/null 2>&1 &
	watchdog=$!
	while kill -0 "$pid" 2>/dev/null; do
		resident "$pid"
		[ "$resident" -gt "$deep_kib" ] && break
		pause
	done
	if kill -STOP "$pid" 2>/dev/null; then
		# A stop takes effect when the process next runs in the kernel.
		while state=Z && { read -r state <"/proc/$pid/stat"; } 2>/dev/null &&
			state=${state##*) } && state=${state%% *} &&
			[ "$state" != T ] && [ "$state" != Z ]; do
			pause
		done
		if [ "$state" = T ]; then
			"$action" "$pid"
		else
			run_note='it ended before it was deep'
		fi
		kill -CONT "$pid" 2>/dev/null
	else
		run_note='it ended before it was deep'
	fi
	wait "$pid" 2>/dev/null
	status=$?
	kill "$watchdog" 2>/dev/null
	wait "$watchdog" 2>/dev/null
	[ -e "$tmp/timed_out" ] && run_note="timed out after $row_time s"
}

row five '5\n' '120\n' '' 0
row zero '0\n' '1\n' '' 0
row one '1' '1\n' '' 0
row negative '-4\n' '1\n' '' 0
row int_min '-2147483648\n' '1\n' '' 0
row leading_blanks ' \t\n\n  5\n' '120\n' '' 0
row crlf '6\r\n' '720\n' '' 0
row plus_sign '+3\n' '6\n' '' 0
row letters_after '7abc\n' '5040\n' '' 0
row second_number '5 6\n' '120\n' '' 0
row hex_prefix '0x10\n' '1\n' '' 0
row leading_zeros '0000000000000000000012\n' '479001600\n' '' 0
row twelve '12\n' '479001600\n' '' 0
row thirteen '13\n' '1932053504\n' '' 0
row seventeen '17\n' '-288522240\n' '' 0
row thirty_three '33\n' '-2147483648\n' '' 0
row thirty_four '34\n' '0\n' '' 0
row fifty_thousand '50000\n' '0\n' '' 0
# Numbers beyond 32 bits saturate; read modulo 2^32 this would print 120.
row below_int_min '-4294967291\n' '1\n' '' 0
row far_below_int_min '-999999999999999999999999\n' '1\n' '' 0

# No integer: the factorial of 0 still goes out, and the status says failure.
row empty '' '1\n' "$no_integer" 1
row blank_lines '\n\n \n' '1\n' "$no_integer" 1
row letters 'abc\n' '1\n' "$no_integer" 1
row lone_sign '-\n' '1\n' "$no_integer" 1
row sign_then_space '+ 5\n' '1\n' "$no_integer" 1

# Arguments and the environment change nothing.
printf '5\n' | timed "$bin" --help -x 9 >"$tmp/out" 2>"$tmp/err"
status=$?
verify arguments_ignored 0 '120\n' ''

printf '5\n' | timed env -i LC_ALL=de_DE.UTF-8 POSIXLY_CORRECT=1 "$bin" \
	>"$tmp/out" 2>"$tmp/err"
status=$?
verify environment_ignored 0 '120\n' ''

# What follows the number is left unread: from a file, the next reader of
# the same standard input gets it, byte for byte, whatever the line ends
# and a Ctrl-Z, which Windows' text mode would take for the end.
# name:input:the rest
for case in rest_left_unread:'7abc\nrest\n':'abc\nrest\n' \
	rest_left_unread_crlf:'7abc\r\nrest\r\n':'abc\r\nrest\r\n' \
	rest_left_unread_ctrl_z:'7\032rest\n':'\032rest\n'; do
	IFS=: read -r name input rest <<<"$case"
	printf '%b' "$input" >"$tmp/in"
	{ timed "$bin" >"$tmp/out" 2>"$tmp/err" && cat >"$tmp/rest"; } <"$tmp/in"
	status=$?
	verify "$name" 0 '5040\n' ''
	cmp -s "$tmp/rest" <(printf '%b' "$rest") ||
		fail "$name" "the next reader got $(od -An -c "$tmp/rest")"
done

# So runs that read one file in turn take one number each.
for case in runs_in_turn_one_line:'5 6 7\n' runs_in_turn_lf:'5\n6\n7\n' \
	runs_in_turn_crlf:'5\r\n6\r\n7\r\n'; do
	IFS=: read -r name input <<<"$case"
	printf '%b' "$input" >"$tmp/in"
	{ timed "$bin" && timed "$bin" && timed "$bin"; } <"$tmp/in" >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify "$name" 0 '120\n720\n5040\n' ''
done

# Output that could not be written is an error, never a silent success.
if [ -w /dev/full ]; then
	printf '5\n' | timed "$bin" >/dev/full 2>"$tmp/err"
	status=$?
	: >"$tmp/out"
	# Exactly this reason, on Windows too, where the C library says the
	# same for ENOSPC.
	verify stdout_full 1 '' -E 'factorial: write error: No space left on device'
	# Both failures have their line, the read's first: the 1 for no number
	# never got out.  The reason is the C library's, as the row above had it.
	reason=$(plain_lines "$tmp/err" | sed -n 's/^factorial: write error: //p')
	printf '\n' | timed "$bin" >/dev/full 2>"$tmp/err"
	status=$?
	verify no_integer_stdout_full 1 '' \
		"${no_integer}factorial: write error: ${reason:-?}\n"
fi

printf '5\n' | timed "$bin" >&- 2>"$tmp/err"
status=$?
: >"$tmp/out"
verify stdout_closed 1 '' 'factorial: write error: Bad file descriptor\n'

timed "$bin" <&- >"$tmp/out" 2>"$tmp/err"
status=$?
verify stdin_closed 1 '1\n' 'factorial: read error: Bad file descriptor\n'

timed "$bin" </ >"$tmp/out" 2>"$tmp/err"
status=$?
verify stdin_directory 1 '1\n' 'factorial: read error: Is a directory\n'

# Failures that only the system can cause, made to happen with one system
# call failing: a close of standard output that reports a write the
# system could not make (as NFS does), which may not pass for a success.
# The rows of a stack that the system refuses are further down.
deny_skip=
if [ -z "${FACTORIAL_DENY-}" ]; then
	deny_skip='no deny_syscall helper in this build'
elif [ "$sanitized" = yes ] || [ "${#emulator[@]}" -gt 0 ]; then
	deny_skip='the sanitizer and the emulator make these calls themselves'
elif ! "$FACTORIAL_DENY" close 1 EIO true 2>"$tmp/err"; then
	deny_skip="the system takes no seccomp filter: $(cat "$tmp/err")"
fi
if [ -n "$deny_skip" ]; then
	skip 'the rows of a failing system call' "$deny_skip"
else
	printf '5\n' | timed "$FACTORIAL_DENY" close 1 EIO "$bin" >"$tmp/out" 2>"$tmp/err"
	status=$?
	# The C libraries word EIO each in their own way.
	verify stdout_close_fails 1 '120\n' -E 'factorial: write error: (Input/output|I/O) error'
fi

# No input depends on the process stack limit: under a small one even a
# shallow recursion moves to a stack of its own.  Whether a dynamic program
# starts at all under 16 KiB is up to its loader and to where the kernel
# puts the stack, so those rows run where the program alone decides: a
# native static binary.  The sanitizer's own start, and an emulator, which
# runs on the same stack as the program, need more than 16 KiB.
if [ "$static_binary" = no ] || [ "$sanitized" = yes ]; then
	skip 'the 16 KiB stack rows' 'not a native static binary without the sanitizer'
fi
# With pages larger than 4 KiB, 16 KiB is one page or less, which the
# kernel's start of the stack may fill where it happens to put it: those
# rows take two pages instead.
small_stack=16
[ "$page_bytes" -gt 4096 ] && small_stack=$((page_bytes >> 9))
# limit in KiB:input:output
for case in 16:5:120 16:20:-2102132736 16:21:-1195114496 16:1000:0 64:50000:0 \
	64:3000000:0; do
	IFS=: read -r limit n want <<<"$case"
	{ [ "$static_binary" = no ] || [ "$sanitized" = yes ]; } && [ "$limit" -lt 64 ] && continue
	[ "$limit" = 16 ] && limit=$small_stack
	printf '%d\n' "$n" | limited -s "$limit" "$bin" >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify "stack_limit_${limit}k_$n" 0 "$want\n" ''
done

# A recursion that does not fit ends with one line saying what it needs and
# what there is, nothing on standard output, and status 1: turned down at
# once when even the smallest frames could not fit ("at least"), or
# stopped where it used up what it may use ("about").
# The line ends with the limit that binds, in parentheses.
# shortage LEVELS HOW [LIMIT [AVAILABLE]]: the pattern of that line; LIMIT
# and AVAILABLE are extended regular expressions, any limit or figure when
# left out.
shortage() {
	echo "factorial: $1 needs $2 [0-9.]+ [KMG]iB; about ${4:-[0-9.]+ ([KMG]iB|bytes)} is available \\((${3:-.+})\\)"
}

# cgroup_shortage N: the shortage line of a run of N levels in the test's
# cgroup.  It names the cgroup, or free memory where the machine has less
# left than the cgroup: no row depends on how much memory is free.
cgroup_shortage() {
	shortage "$1" '(about|at least)' "cgroup $cgroup_name|free memory"
}

# figures NAME [MIB]: the last run's line says it needs more than is
# available, as it must when it was turned down for want of memory, and,
# with MIB, that more than MIB MiB is available.
figures() {
	awk -v name="$1" -v least="${2:-0}" '
	function bytes(n, unit) {
		return n * (unit == "KiB" ? 2^10 : unit == "MiB" ? 2^20 : unit == "GiB" ? 2^30 : 1)
	}
	/ needs / {
		line = $0
		sub(/.* needs (at least|about) /, "")
		need = bytes($1, substr($2, 1, 3)); have = bytes($4, $5)
		if (least > 0 && have <= least * 2^20) {
			printf "FAIL %s: no more than %d MiB is available: %s\n", name, least, line
			exit 1
		}
		if (need > have) exit 0
		printf "FAIL %s: needs no more than is available: %s\n", name, line
		exit 1
	}
	END { if (need == "") { printf "FAIL %s: no figures\n", name; exit 1 } }' "$tmp/err" ||
		failed=$((failed + 1))
}

# Address-space and data limits cannot be set under the sanitizer, which
# reserves terabytes of shadow memory at start.  An emulator may reserve the
# whole guest address space up front, as qemu-user does for a 32-bit guest,
# and then cannot start at all under such a limit; these rows cannot say
# anything about the program there.
limits=yes
[ "$sanitized" = yes ] && limits=no
if [ "$limits" = yes ] && [ "${#emulator[@]}" -gt 0 ] &&
	! printf '5\n' | limited -v 400000 "$bin" >"$tmp/out" 2>"$tmp/err" &&
	grep -q "^$emulator_name: " "$tmp/err"; then
	skip 'the memory limit rows' \
		"${emulator[*]} cannot start under ulimit -v 400000: $(head -n 1 "$tmp/err")"
	limits=no
fi
if [ "$limits" = yes ]; then
	# name:limit option:limit in KiB:input:levels it needs:how sure
	for case in \
		as_100000000:-v:400000:100000000:100000000:'(at least|about)' \
		as_huge:-v:400000:99999999999:2147483647:'at least' \
		as_int_max:-v:400000:2147483647:2147483647:'at least' \
		data_100000000:-d:200000:100000000:100000000:'at least' \
		as_int_max_less_1:-v:400000:2147483646:2147483646:'at least' \
		as_int_max_plus_1:-v:400000:2147483648:2147483647:'at least' \
		data_guard:-d:300000:70000000:70000000:about; do
		IFS=: read -r name option limit n levels how <<<"$case"
		# The emulator's own memory counts against the limit too, so
		# which of the two it is depends on the emulator.
		[ "${#emulator[@]}" -gt 0 ] && how='(at least|about)'
		printf '%s\n' "$n" | limited "$option" "$limit" "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "memory_limit_$name" 1 '' -E "$(shortage "$levels" "$how" "ulimit $option")"
		figures "memory_limit_$name"
	done
	# The figure of what there is comes from the limit.
	if [ "${#emulator[@]}" -eq 0 ]; then
		echo 100000000 | limited -d 200000 "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify memory_limit_data_figure 1 '' -E \
			"$(shortage 100000000 'at least' 'ulimit -d' '1[0-9]{2}(\.[0-9])? MiB')"
	fi
	# Small limits that still leave room for the recursion: the stack and
	# what it takes beside it are sized to them.
	# option:limit in KiB:input
	for case in -v:400000:50000 -d:400000:50000 -v:6000:1001 -v:8000:300000; do
		IFS=: read -r option limit n <<<"$case"
		# An emulator, or a dynamic binary with its libraries, needs
		# more than the smallest of these for itself.
		[ "$static_binary" = no ] && [ "$limit" -lt 400000 ] && continue
		printf '%s\n' "$n" | limited "$option" "$limit" "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "memory_limit${option}_${limit}_$n" 0 '0\n' ''
	done
fi

# A recursion stopped at its guard leaves the rest of the input unread too.
# At 4 bytes a level the limit holds these levels, so the run starts; no
# build takes as little as 4.4, so it reaches the guard.  The other rows
# that need a run to reach its guard take the same.
guard_input=90000000
guard_limit=400000
if [ "$limits" = yes ] && [ "${#emulator[@]}" -eq 0 ]; then
	printf '%s rest\n' "$guard_input" >"$tmp/in"
	{
		limited -v "$guard_limit" "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		cat >"$tmp/rest"
	} <"$tmp/in"
	verify guard_leaves_rest_unread 1 '' -E "$(shortage "$guard_input" about 'ulimit -v')"
	cmp -s "$tmp/rest" <(printf ' rest\n') ||
		fail guard_leaves_rest_unread "the next reader got $(od -An -c "$tmp/rest")"
fi

# A static program needs little data, so even a data limit of 64 KiB lets
# it start, and the recursion that stays on the ordinary stack runs there.
# With larger pages its data takes whole pages, which the kernel must map
# before the program starts: the limit is what they take where that is
# more than 64 KiB.  A dynamic one brings the C library's data,
# which may not fit.  glibc's static start allocates more than that; its
# binaries carry its ABI tag.
data_kib=$(readelf -lW "${target:-$bin}" 2>/dev/null | awk -v page="$page_bytes" '
	function hex(s, i, n) {
		n = 0; s = tolower(substr(s, 3))
		for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
		return n
	}
	$1 == "LOAD" && $7 ~ /W/ {
		low = int(hex($3) / page) * page
		high = int((hex($3) + hex($6) + page - 1) / page) * page
		kib += (high - low) / 1024
	}
	END { print (kib > 64 ? kib : 64) }')
if [ "$limits" = yes ] && [ "$static_binary" = yes ] &&
	! grep -q NT_GNU_ABI_TAG <<<"$headers"; then
	for case in 5:120 1000:0; do
		IFS=: read -r n want <<<"$case"
		echo "$n" | limited -d "$data_kib" "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "data_limit_${data_kib}k_$n" 0 "$want\n" ''
	done
else
	skip 'the 64 KiB data limit rows' 'not a native static musl binary, or no readelf'
fi

# Where the limits cannot be read, as with no /proc or no file descriptor to
# spare, the budget is never taken as unlimited: a deep run gets the stack
# that any process is promised, and says so when that is too little.
# The sanitizer needs /proc itself.
# name:input:status:stdout
unread_rows=(100000:0:'0\n' 60000000:1:)
unread_limit='stack limit: cannot read /proc/meminfo'
# Prefixes of a command that runs it so.
# shellcheck disable=SC2016
no_proc=(unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh)
no_files=(prlimit --nofile=3:3)
unread_skip=
if [ "$sanitized" = yes ] || [ "${#emulator[@]}" -gt 0 ]; then
	unread_skip='the sanitizer and the emulator need /proc and files'
elif ! "${no_proc[@]}" true 2>/dev/null; then
	unread_skip='unshare -m cannot mount here'
elif ! prlimit --nofile=8:8 true 2>/dev/null; then
	unread_skip='prlimit cannot set the file limit here'
fi
# The dynamic loader needs a descriptor of its own to start a program.
files_skip=
[ "$static_binary" = no ] && files_skip='a dynamic binary cannot start without a descriptor'
[ -n "$unread_skip" ] && files_skip=$unread_skip
# unread_rows PREFIX COMMAND...: the rows, each run under COMMAND.
run_unread_rows() {
	local prefix=$1 row n want_status want_out
	shift
	for row in "${unread_rows[@]}"; do
		IFS=: read -r n want_status want_out <<<"$row"
		timed "$@" "$bin" <<<"$n" >"$tmp/out" 2>"$tmp/err"
		status=$?
		if [ "$want_status" = 1 ]; then
			verify "${prefix}_$n" 1 '' -E "$(shortage "$n" 'at least' "$unread_limit")"
		else
			verify "${prefix}_$n" "$want_status" "$want_out" ''
		fi
	done
}
if [ -n "$unread_skip" ]; then
	skip 'the unreadable limit rows' "$unread_skip"
else
	run_unread_rows no_proc "${no_proc[@]}"
fi
if [ -n "$files_skip" ]; then
	skip 'the rows without a descriptor' "$files_skip"
else
	run_unread_rows no_files "${no_files[@]}"
fi
# The limits that need no file still hold: the stack is no larger than
# ulimit -d or ulimit -s allows.
if [ -z "$unread_skip" ] && [ "$static_binary" = yes ]; then
	timed "${no_proc[@]}" "${with_ulimit[@]}" -d 4000 "$bin" \
		<<<60000000 >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify no_proc_under_ulimit_d 1 '' -E \
		"$(shortage 60000000 'at least' "$unread_limit" '[0-3](\.[0-9])? MiB')"
	timed "${no_proc[@]}" "${with_ulimit[@]}" -s 1024 "$bin" \
		<<<200000 >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify no_proc_under_ulimit_s 1 '' -E \
		"$(shortage 200000 '(at least|about)' "$unread_limit" '[0-9.]+ KiB')"
fi

# The figure that a recursion stopped at its guard gives is what it needs:
# with a little more memory it runs, with a little less it stops again.
# It also says what a level takes in this build, which sets the depth of
# these rows, and of those below that must finish, within 1 GiB.
# need_of LEVELS LIMIT: the need in KiB that a run of LEVELS under
# ulimit -d LIMIT reports, or nothing.
need_of() {
	echo "$1" | limited -d "$2" "$bin" 2>&1 >/dev/null | awk '/ needs about / {
		sub(/.* needs about /, "")
		print int($1 * ($2 == "GiB;" ? 2^20 : $2 == "MiB;" ? 2^10 : 0)) }'
}
need=
need_levels=70000000
if [ "$limits" = yes ] && [ "${#emulator[@]}" -eq 0 ]; then
	need=$(need_of "$need_levels" 300000)
	# A build that takes more than 9 bytes a level, as a debug build
	# does, has its figure taken again at fewer levels.
	if [ -n "$need" ] && [ "$need" -gt 614400 ]; then
		need_levels=$((need_levels * 614400 / need))
		need=$(need_of "$need_levels" 300000)
	fi
	if [ -z "$need" ] || [ "$need" = 0 ]; then
		fail need_figure "no figure for $need_levels levels"
		need=
	else
		# factor:status:stdout
		for case in 1.15:0:'0\n' 0.85:1:; do
			IFS=: read -r factor want_status want_out <<<"$case"
			limit=$(awk -v n="$need" -v f="$factor" 'BEGIN { printf "%d", n * f }')
			echo "$need_levels" | limited -d "$limit" "$bin" >"$tmp/out" 2>"$tmp/err"
			status=$?
			if [ "$want_status" = 1 ]; then
				verify "need_figure_times_$factor" 1 '' -E \
					"$(shortage "$need_levels" about 'ulimit -d')"
			else
				verify "need_figure_times_$factor" 0 "$want_out" ''
			fi
		done
	fi
fi

# The rows below act on a run in the middle of its recursion.
# kill_segv PID, kill_term PID: the actions of deep_run that send a signal.
kill_segv() {
	kill -SEGV "$1"
}
kill_term() {
	kill -TERM "$1"
}
# "${block_signals[@]}" COMMAND...: runs COMMAND with SIGSEGV and SIGTERM blocked, as
# a parent may leave them through exec (perl's POSIX module, in perl-base,
# blocks them before the exec).
# shellcheck disable=SC2016
block_signals=(perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGSEGV, SIGTERM))
	or die "sigprocmask: $!"; exec @ARGV or die "exec: $!"')
have_perl=no
perl -MPOSIX -e 1 2>/dev/null && have_perl=yes

# A SIGSEGV that a parent blocked and then sent waits while the run goes
# on, and the run still ends cleanly at its guard.
if [ "$limits" = yes ] && [ "$sanitized" = no ] && [ "${#emulator[@]}" -eq 0 ] &&
	[ "$have_perl" = yes ]; then
	deep_run "$guard_input" kill_segv "${with_ulimit[@]}" -v "$guard_limit" \
		"${block_signals[@]}" "$bin"
	verify blocked_SEGV_then_guard 1 '' -E "$(shortage "$guard_input" about 'ulimit -v')"
fi

# A large stack is asked for in huge pages, which halve the time that a
# deep run spends on faults where the system makes them only on request.
# With 16 KiB pages and their 32 MiB huge pages that is from 1 GiB on,
# beyond what the limit of this row leaves.
if [ -n "$huge_from" ] && [ "$huge_from" -gt $((guard_limit << 10)) ]; then
	skip 'the huge page row' "stacks open in huge pages from $((huge_from >> 20)) MiB on here"
elif [ "$limits" = yes ] && [ "$sanitized" = no ] && [ "${#emulator[@]}" -eq 0 ] &&
	[ -n "$huge_from" ]; then
	huge_pages() {
		grep -q '^VmFlags:.* hg' "/proc/$1/smaps" && : >"$tmp/huge"
	}
	rm -f "$tmp/huge"
	deep_run "$guard_input" huge_pages "${with_ulimit[@]}" -v "$guard_limit" "$bin"
	verify huge_pages_asked 1 '' -E "$(shortage "$guard_input" about 'ulimit -v')"
	[ -e "$tmp/huge" ] || fail huge_pages_asked 'no mapping of the deep run asks for huge pages'
else
	skip 'the huge page row' 'no transparent huge pages, or an emulator or sanitizer'
fi

# A SIGSEGV that is not an overflow, here one sent by another process in the
# middle of a deep run, kills as it would without the handler.  (The
# sanitizer handles the signal itself.)  Under a limit the run would end at
# its guard; under an emulator, whose own memory counts against the limit,
# the depth keeps it within 1 GiB at up to 20 bytes a level.
[ "$windows" = yes ] && skip 'the SIGSEGV row' \
	'wine turns a signal from another process into an exception of the program'
if [ "$sanitized" = no ] && [ "$windows" = no ]; then
	if [ "$limits" = yes ] && [ "${#emulator[@]}" -eq 0 ]; then
		deep_run "$guard_input" kill_segv "${with_ulimit[@]}" -v "$guard_limit" "$bin"
	else
		deep_run 50000000 kill_segv "$bin"
	fi
	# An emulator says that its guest died of the signal.
	if [ "${#emulator[@]}" -gt 0 ]; then
		grep -v '^qemu: uncaught target signal' "$tmp/err" >"$tmp/err_kept"
		mv "$tmp/err_kept" "$tmp/err"
	fi
	verify segv_from_kill 139 '' ''
fi

# A parent that blocks SIGSEGV keeps it blocked: one sent during a deep run
# stays pending, as a blocked SIGTERM does, and the run prints its result.
# The run must finish, so its depth is what 600 MiB holds in this build.
if [ "$sanitized" = no ] && [ "${#emulator[@]}" -eq 0 ] && [ "$have_perl" = yes ] &&
	[ -n "$need" ]; then
	levels=$(awk -v need="$need" -v levels="$need_levels" 'BEGIN {
		n = int(levels * 600 * 1024 / need); print (n > 2147483647 ? 2147483647 : n) }')
	for signal in SEGV TERM; do
		action=kill_segv
		[ "$signal" = TERM ] && action=kill_term
		# The limit holds the run, should the figure be wrong, to what a
		# row may take.
		deep_run "$levels" "$action" "${with_ulimit[@]}" -v 1048576 \
			"${block_signals[@]}" "$bin"
		verify "blocked_${signal}_from_kill" 0 '0\n' ''
	done
else
	skip 'the blocked signal rows' 'sanitizer, emulator, no perl POSIX or no figure of a level'
fi

# A 32-bit build's stack may be as large as the largest hole in its address
# space, whatever its C library's mmap() would map: more than 2.8 GiB under
# qemu-user, and more than 3.5 GiB natively on a 64-bit kernel, which gives
# a 32-bit process all of 4 GiB.  Levels that need more than any hole holds
# are turned down at once, touching nothing, with the hole as what is
# available.  Inside a memory limit below the hole, such as a test
# runner's, that limit binds first; the largest_stack probe, linked as the
# program is, still finds the hole and runs on it.
# hole_rows NAME MIB COMMAND...: those rows, with the program and the probe
# run under COMMAND, the emulator or nothing.  A large stack limit moves
# the kernel's, and qemu's, layout and makes the hole smaller: the rows run
# under the usual 8 MiB.
hole_rows() {
	local name=$1 least=$2 mib
	shift 2
	limited -s 8192 "$@" "$program" <<<1100000000 >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify "${name}_whole_hole" 1 '' -E "$(shortage 1100000000 'at least')"
	if grep -q '(address space)$' "$tmp/err"; then
		figures "${name}_whole_hole" "$least"
	else
		skip "the ${name} row of the whole hole" "a limit below it binds first: $(cat "$tmp/err")"
	fi
	[ -n "${FACTORIAL_STACK_PROBE-}" ] || return 0
	mib=$(limited -s 8192 "$@" "$FACTORIAL_STACK_PROBE" 2>"$tmp/err")
	if [[ $mib =~ ^[0-9]+$ ]] && [ "$mib" -gt "$least" ]; then
		passed=$((passed + 1))
	else
		fail "${name}_largest_stack" "the probe found ${mib:-no} MiB, not more than $least MiB$(
			[ -s "$tmp/err" ] && printf ': %s' "$(cat "$tmp/err")")"
	fi
}
# The program itself, whether or not it runs under the emulator.
program=${target:-$bin}
elf_header=$(readelf -h "$program" 2>/dev/null)
if ! command -v readelf >/dev/null; then
	skip 'the 32-bit address space rows' 'no readelf to tell a 32-bit binary'
elif ! grep -q 'ELF32' <<<"$elf_header"; then
	skip 'the 32-bit address space rows' 'not a 32-bit binary'
elif [ "$sanitized" != no ]; then
	skip 'the 32-bit address space rows' "a sanitizer's shadow takes much of the address space"
else
	[ "${#emulator[@]}" -gt 0 ] && hole_rows emulated 2867 "${emulator[@]}"
	# Natively a deep run too, within 1 GiB at the 5 bytes a level that
	# i686 takes.
	if ! grep -q 'Intel 80386' <<<"$elf_header" || [ "$(uname -m)" != x86_64 ]; then
		skip 'the native 32-bit rows' 'not an i386 binary on an x86-64 kernel'
	elif ! printf '5\n' | timed "$program" >/dev/null 2>&1; then
		skip 'the native 32-bit rows' 'this kernel cannot run it natively'
	else
		hole_rows native 3584
		printf '100000000\n' | timed "$program" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify native_32_bit_100000000 0 '0\n' ''
	fi
fi

# In a memory cgroup the limit is the cgroup's, not the machine's: the run
# must stop with the message, never be killed by the kernel.  A child of our
# own cgroup takes the limit, where the machine lets us make one.
cgroup_skip=
cgroup_dir=
cgroup_home=
cgroup_leaf=
cgroup_scope=
# shellcheck source-path=SCRIPTDIR source=memory_cgroup.sh
. "$(dirname "${BASH_SOURCE[0]}")/memory_cgroup.sh" || exit 1
memory_v1=$(memory_cgroup_v1)

# move_all FROM TO: moves every process of cgroup FROM to cgroup TO, again
# while some are still starting there.
move_all() {
	local pid tries=0
	while [ "$tries" -lt 10 ] && { read -r _ <"$1/cgroup.procs"; } 2>/dev/null; do
		while read -r pid; do
			echo "$pid" >"$2/cgroup.procs"
		done <"$1/cgroup.procs" 2>/dev/null
		tries=$((tries + 1))
	done
}

# delegated CGROUP: whether systemd handed CGROUP, or a cgroup above it, to
# its processes, whose own it then is to rearrange; sets delegate_why if
# not.  systemd marks such a cgroup with an extended attribute.
delegated() {
	local dir=$1
	delegate_why=
	if ! command -v getfattr >/dev/null; then
		delegate_why="no getfattr to tell whether it is delegated"
		return 1
	fi
	while [ "$dir" != /sys/fs/cgroup ]; do
		getfattr --absolute-names --only-values -n trusted.delegate "$dir" 2>/dev/null |
			grep -qx 1 && return
		getfattr --absolute-names --only-values -n user.delegate "$dir" 2>/dev/null |
			grep -qx 1 && return
		dir=${dir%/*}
	done
	delegate_why="it is not delegated"
	return 1
}

# Under v2 only a cgroup without processes of its own may hand the memory
# controller down, and ours holds at least this shell.  So the test's
# cgroup goes beside it: where systemd runs the machine, in a scope that
# systemd delegates to us, whose one process moves to a leaf of its own
# and holds the scope while our descriptor scope_fd stays open (one that
# bash picks, so that no row's own descriptor closes it, and systemd then
# takes the scope and the test's cgroup away); otherwise in our own
# cgroup, once its processes have moved to a leaf below it.  Both are
# undone when the rows end.  Sets cgroup_dir, or cgroup_skip.
v2_cgroup() {
	local scope_pid
	cgroup_home=$(memory_cgroup_v2)
	if grep -qw memory "$cgroup_home/cgroup.subtree_control" 2>/dev/null; then
		cgroup_dir=$cgroup_home/factorial-cli-$$
		return
	fi
	if [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] && command -v systemd-run >/dev/null; then
		# shellcheck disable=SC2016
		exec {scope_fd}> >(exec systemd-run --scope --quiet -p Delegate=yes -p MemoryAccounting=yes \
			-- sh -c 'scope=/sys/fs/cgroup$(sed -n "s/^0:://p" /proc/self/cgroup)
			mkdir "$scope/holder" && echo $$ >"$scope/holder/cgroup.procs" &&
				echo +memory >"$scope/cgroup.subtree_control" &&
				echo "$scope" >"$0" && exec cat >/dev/null' "$tmp/scope" 2>/dev/null)
		scope_pid=$!
		while kill -0 "$scope_pid" 2>/dev/null && ! read -r cgroup_scope <"$tmp/scope"; do
			pause
		done 2>/dev/null
		if [ -n "$cgroup_scope" ]; then
			cgroup_dir=$cgroup_scope/factorial-cli-$$
			return
		fi
		exec {scope_fd}>&-
	fi
	if ! grep -qw memory "$cgroup_home/cgroup.controllers" 2>/dev/null; then
		cgroup_skip="the memory controller is not given to $cgroup_home"
	elif [ "$cgroup_home" = /sys/fs/cgroup ]; then
		# The root may hand the controller down while it holds
		# processes: none of them moves.
		if echo +memory 2>/dev/null >"$cgroup_home/cgroup.subtree_control"; then
			cgroup_dir=$cgroup_home/factorial-cli-$$
		else
			cgroup_skip="cannot give the memory controller to cgroups below the root"
		fi
	elif [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] && ! delegated "$cgroup_home"; then
		cgroup_skip="systemd manages $cgroup_home and could make no scope: $delegate_why"
	elif ! mkdir "$cgroup_home/factorial-cli-$$-leaf" 2>/dev/null; then
		cgroup_skip="cannot make a leaf in $cgroup_home, and no scope of systemd's"
	else
		cgroup_leaf=$cgroup_home/factorial-cli-$$-leaf
		move_all "$cgroup_home" "$cgroup_leaf"
		if echo +memory 2>/dev/null >"$cgroup_home/cgroup.subtree_control"; then
			cgroup_dir=$cgroup_home/factorial-cli-$$
		else
			cgroup_skip="cannot give the memory controller to cgroups below $cgroup_home"
			leave_cgroup
		fi
	fi
}

# remove_cgroups [-mindepth 1]: takes away the test's cgroup and those made
# below it, or those alone, the deepest first, so that each is empty when
# it goes.
remove_cgroups() {
	[ -z "$cgroup_dir" ] || find "$cgroup_dir" "$@" -depth -type d -exec rmdir {} + 2>/dev/null
}

# Removes the test's cgroup and those below it, and puts back what
# v2_cgroup changed; fails when the processes cannot go back, which would
# leave the machine's cgroups as the rows made them.
leave_cgroup() {
	local put_back=0
	remove_cgroups
	cgroup_dir=
	if [ -n "$cgroup_leaf" ]; then
		echo -memory 2>/dev/null >"$cgroup_home/cgroup.subtree_control" || put_back=1
		move_all "$cgroup_leaf" "$cgroup_home"
		rmdir "$cgroup_leaf" 2>/dev/null || put_back=1
		[ "$put_back" -eq 0 ] ||
			fail cgroup_put_back "cannot move every process of $cgroup_leaf back to $cgroup_home"
		cgroup_leaf=
	fi
	if [ -n "$cgroup_scope" ]; then
		exec {scope_fd}>&-
		cgroup_scope=
	fi
	return "$put_back"
}

# Set before any process moves, so that whatever way the rows end puts it
# back; a put-back that fails fails the rows.
trap 'status=$?; leave_cgroup || status=1; rm -rf "$tmp"; exit "$status"' EXIT
if [ "$windows" = yes ]; then
	cgroup_skip='a Windows program has no cgroup, and wine reads none'
elif [ -n "$memory_v1" ]; then
	cgroup_mount=/sys/fs/cgroup/memory
	cgroup_dir=$memory_v1/factorial-cli-$$
	limit_file=memory.limit_in_bytes
elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
	cgroup_mount=/sys/fs/cgroup
	limit_file=memory.max
	v2_cgroup
else
	cgroup_skip='no memory cgroup on this machine'
fi
if [ -n "$cgroup_dir" ]; then
	cgroup_name=${cgroup_dir#"$cgroup_mount"}
	if ! mkdir "$cgroup_dir" 2>/dev/null; then
		cgroup_skip="cannot create $cgroup_dir"
		cgroup_dir=
	elif ! echo 400M 2>/dev/null >"$cgroup_dir/$limit_file"; then
		cgroup_skip="cannot limit memory in $cgroup_dir"
	fi
fi
# "${into_cgroup[@]}" CGROUP COMMAND...: moves into CGROUP and execs COMMAND.
# shellcheck disable=SC2016
into_cgroup=(sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"')
# in_dir DIR COMMAND...: runs COMMAND in the cgroup DIR, within the time
# limit; in_cgroup COMMAND...: in the test's cgroup.
in_dir() {
	timed "${into_cgroup[@]}" "$@"
}
in_cgroup() {
	in_dir "$cgroup_dir" "$@"
}
if [ -n "$cgroup_skip" ]; then
	skip 'the memory cgroup rows' "$cgroup_skip"
else
	# Where v2 made them, the scope or the leaf say so.
	if [ -n "$cgroup_scope" ]; then
		printf 'the memory cgroup rows run in a scope of systemd'\''s: %s\n' "$cgroup_dir"
	elif [ -n "$cgroup_leaf" ]; then
		printf 'the memory cgroup rows run in %s, beside %s\n' "$cgroup_dir" "$cgroup_leaf"
	fi
	# limit:input:status:stdout:how sure, when it fails
	for case in 400M:1000000:0:'0\n': 400M:90000000:1::about \
		400M:150000000:1::'at least' 700M:150000000:1::about; do
		IFS=: read -r limit n want_status want_out how <<<"$case"
		echo "$limit" >"$cgroup_dir/$limit_file"
		in_cgroup "$bin" <<<"$n" >"$tmp/out" 2>"$tmp/err"
		status=$?
		if [ -n "$how" ]; then
			verify "cgroup_${limit}_$n" "$want_status" "$want_out" -E \
				"$(shortage "$n" "$how" "cgroup $cgroup_name")"
			figures "cgroup_${limit}_$n"
		else
			verify "cgroup_${limit}_$n" "$want_status" "$want_out" ''
		fi
	done

	# The same cgroup, seen through a cgroup namespace whose mount still
	# shows the whole hierarchy, is found all the same, also when the
	# cgroup lists other processes after this one (here the cat that
	# reads its output); and where its files cannot be read at all, the
	# run is held to the promised stack.
	echo 300M >"$cgroup_dir/$limit_file"
	# name, wrapper, how sure and limit, apart by tabs
	t=$'\t'
	rows=("namespace${t}unshare -C${t}about${t}cgroup $cgroup_name"
		"namespace_piped${t}unshare -C bash -o pipefail -c '\"\$0\" | cat'${t}about${t}cgroup $cgroup_name")
	[ -z "$unread_skip" ] && rows+=("no_proc$t${no_proc[*]@Q}${t}at least$t$unread_limit")
	[ -z "$files_skip" ] && rows+=("no_files$t${no_files[*]@Q}${t}at least$t$unread_limit")
	for row in "${rows[@]}"; do
		IFS=$t read -r name wrapper how limit_name <<<"$row"
		in_cgroup bash -c "$wrapper \"\$0\"" "$bin" <<<60000000 >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "cgroup_300M_$name" 1 '' -E "$(shortage 60000000 "$how" "$limit_name")"
	done

	# Clean page cache counts as free: with a 440 MB file written and read
	# twice in the cgroup, and so on its active list, a run that needs
	# about 300 MB still fits under 600M.  (Not on tmpfs, whose pages are
	# shared memory, which the kernel cannot drop.)
	if [ -z "$need" ]; then
		skip 'the page cache row' 'no figure of what a level takes in this build'
	elif [ "$(stat -f -c %T "$tmp")" = tmpfs ]; then
		skip 'the page cache row' "$tmp is on tmpfs"
	else
		echo 600M >"$cgroup_dir/$limit_file"
		# shellcheck disable=SC2016
		in_cgroup sh -c 'head -c 440M /dev/zero >"$1" && sync "$1" &&
			cat "$1" >/dev/null && cat "$1" >/dev/null' sh "$tmp/cache"
		# The levels that 300 MiB hold in this build.
		in_cgroup "$bin" <<<$((need_levels * 307200 / need)) >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify cgroup_600M_page_cache 0 '0\n' ''
		rm -f "$tmp/cache"
	fi

	# A cgroup's name is anyone's choice: one that would rewrite the
	# terminal's line shows in the shortage line as C escapes.
	odd=$'\e[2K\rfake\a'
	# (On v2 it needs the controller handed down to it.)
	[ "$limit_file" = memory.limit_in_bytes ] ||
		echo +memory 2>/dev/null >"$cgroup_dir/cgroup.subtree_control"
	if mkdir "$cgroup_dir/$odd" 2>/dev/null &&
		echo 100M >"$cgroup_dir/$odd/$limit_file" 2>/dev/null; then
		in_dir "$cgroup_dir/$odd" "$bin" <<<60000000 >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify cgroup_named_with_escapes 1 '' -E \
			"$(shortage 60000000 '(about|at least)' "cgroup $cgroup_name/\\\\033\\[2K\\\\rfake\\\\a")"
	else
		skip 'the row of a cgroup named with escapes' "cannot make and limit one in $cgroup_dir"
	fi
	rmdir "$cgroup_dir/$odd" 2>/dev/null
	[ "$limit_file" = memory.limit_in_bytes ] ||
		echo -memory 2>/dev/null >"$cgroup_dir/cgroup.subtree_control"

	# Runs at once whose needs together exceed the limit each end with
	# their result or the shortage line, never killed: each step of a
	# stack asks the cgroup again and takes an eighth of what is left.
	# at_once NAME INPUT...: starts one run of each input in the cgroup
	# and checks each, within the time limit.
	at_once() {
		local name=$1 i=0 pids=() n
		shift
		for n in "$@"; do
			in_cgroup "$bin" <<<"$n" >"$tmp/out$i" 2>"$tmp/err$i" &
			pids+=($!)
			i=$((i + 1))
		done
		i=0
		for n in "$@"; do
			wait "${pids[$i]}"
			status=$?
			mv "$tmp/out$i" "$tmp/out"
			mv "$tmp/err$i" "$tmp/err"
			if [ "$status" = 0 ]; then
				verify "${name}_$i" 0 '0\n' ''
			else
				verify "${name}_$i" 1 '' -E "$(cgroup_shortage "$n")"
			fi
			i=$((i + 1))
		done
	}
	echo 400M >"$cgroup_dir/$limit_file"
	at_once cgroup_400M_two 30000000 30000001
	at_once cgroup_400M_four 15000000 20000000 25000000 30000000
	# Without the OOM killer (v1 alone has the switch) a cgroup that runs
	# out of memory stops its processes until memory is freed: none may
	# wait for that.
	if [ "$limit_file" = memory.limit_in_bytes ] &&
		echo 1 >"$cgroup_dir/memory.oom_control" 2>/dev/null; then
		at_once cgroup_400M_no_oom_killer 30000000 30000001
		echo 0 >"$cgroup_dir/memory.oom_control"
	else
		skip 'the row without the OOM killer' 'only a v1 memory cgroup has memory.oom_control'
	fi
	# A process that already holds most of the limit leaves a run the
	# rest, and the run ends with the shortage line; one that holds less
	# leaves it what it needs.
	# held_by_another MIB INPUT: runs INPUT while another process of the
	# cgroup holds MIB, setting status.
	# (The size is an argument: a constant would be folded into the
	# program and then copied, twice the memory.)
	# The holder is perl itself, which ends on its own after a minute,
	# and the row goes on once it holds all of it.
	held_by_another() {
		local holder kib=$(($1 << 10))
		# shellcheck disable=SC2016
		"${into_cgroup[@]}" "$cgroup_dir" perl -e '$x = q(a) x shift; sleep 60' $(($1 << 20)) &
		holder=$!
		for _ in $(seq 2000); do
			resident "$holder"
			[ "$resident" -gt "$kib" ] && break
			pause
		done
		[ "$resident" -gt "$kib" ] || run_note="the other process never held $1 MiB"
		in_cgroup "$bin" <<<"$2" >"$tmp/out" 2>"$tmp/err"
		status=$?
		kill "$holder"
		wait "$holder" 2>/dev/null
	}
	held_by_another 300 30000000
	verify cgroup_400M_held_by_another 1 '' -E "$(cgroup_shortage 30000000)"
	if [ -n "$need" ]; then
		held_by_another 100 $((need_levels * 204800 / need))
		verify cgroup_400M_beside_another 0 '0\n' ''
	fi

	# Two and four runs at once that fill the limit, the first pair of
	# them nearly 1 GiB each.
	echo 1G >"$cgroup_dir/$limit_file"
	at_once cgroup_1G_two 90000000 90000001
	echo 600M >"$cgroup_dir/$limit_file"
	at_once cgroup_600M_four 50000000 50000001 50000002 50000003

	# A limit lowered in the middle of a run, to 150 MiB above what the
	# cgroup has then: the run sees it at its next step.
	usage_file=memory.current
	[ "$limit_file" = memory.limit_in_bytes ] && usage_file=memory.usage_in_bytes
	lower_limit() {
		local usage
		read -r usage <"$cgroup_dir/$usage_file"
		echo $((usage + (150 << 20))) >"$cgroup_dir/$limit_file"
	}
	echo 800M >"$cgroup_dir/$limit_file"
	deep_run 90000000 lower_limit "${into_cgroup[@]}" "$cgroup_dir" "$bin"
	verify cgroup_lowered_mid_run 1 '' -E "$(cgroup_shortage 90000000)"

	# Where memory.high binds, the kernel does not kill but throttles the
	# cgroup, and a run that went on above it would crawl for minutes:
	# the run ends with the line, within a time limit that a crawl
	# misses.  A cgroup namespace whose root holds the limit, with the
	# cgroup file system mounted anew in it, shows the limit at its root.
	if [ -e "$cgroup_dir/memory.high" ]; then
		# name:memory.max:memory.high:input
		for case in high_below_max:600M:200M:40000000 high_alone:max:300M:50000000; do
			IFS=: read -r name max high n <<<"$case"
			echo "$max" >"$cgroup_dir/memory.max"
			echo "$high" >"$cgroup_dir/memory.high"
			saved=$row_time
			row_time=$((20 * ${FACTORIAL_TIME_FACTOR:-1}))
			in_cgroup "$bin" <<<"$n" >"$tmp/out" 2>"$tmp/err"
			status=$?
			verify "cgroup_$name" 1 '' -E \
				"$(shortage "$n" '(about|at least)' "cgroup $cgroup_name, memory.high")"
			row_time=$saved
			echo max >"$cgroup_dir/memory.high"
		done
		echo 300M >"$cgroup_dir/memory.max"
		# (Mounted over the old mount, the new one would be refused as busy.)
		# shellcheck disable=SC2016
		in_cgroup unshare -Cm sh -c 'umount /sys/fs/cgroup &&
			mount -t cgroup2 none /sys/fs/cgroup && exec "$0"' \
			"$bin" <<<60000000 >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify cgroup_300M_namespace_root 1 '' -E "$(shortage 60000000 about 'cgroup /')"
	else
		skip 'the memory.high and namespace root rows' 'only cgroup v2 has them'
	fi

	# The open part of a deep run's stack is whole units of what the page
	# sizes give: 64 KiB, or the page where that is larger, and huge pages
	# for a stack of thirty-two of them or more, backed by huge pages.
	# stack_units PID: the Size, KernelPageSize and AnonHugePages, in
	# KiB, of the open part of PID's stack in $tmp/units: the largest
	# anonymous read-write mapping just above an inaccessible one, its
	# closed part and guard.
	stack_units() {
		awk '
		function done_vma() {
			if (candidate && size > best) { best = size; line = size " " kps " " ahp }
		}
		/^[0-9a-f]+-[0-9a-f]+ / {
			done_vma()
			split($1, range, "-")
			anon = NF == 5
			candidate = anon && $2 == "rw-p" && last_anon && last_perms == "---p" &&
				last_end == range[1]
			last_anon = anon; last_perms = $2; last_end = range[2]
			size = kps = ahp = 0
			next
		}
		$1 == "Size:" { size = $2 }
		$1 == "KernelPageSize:" { kps = $2 }
		$1 == "AnonHugePages:" { ahp = $2 }
		END { done_vma(); print line }' "/proc/$1/smaps" >"$tmp/units"
	}
	# units_row NAME LIMIT INPUT UNIT-KIB: a deep run of INPUT in a
	# cgroup of LIMIT MiB ends with its answer or the line, its stack
	# open in units of UNIT-KIB.
	units_row() {
		local size kps ahp
		echo "$2M" >"$cgroup_dir/$limit_file"
		: >"$tmp/units"
		deep_run "$3" stack_units "${into_cgroup[@]}" "$cgroup_dir" "$bin"
		if [ "$status" = 0 ]; then
			verify "$1" 0 '0\n' ''
		else
			verify "$1" 1 '' -E "$(shortage "$3" about "cgroup $cgroup_name")"
		fi
		read -r size kps ahp <"$tmp/units"
		if [ -z "$size" ]; then
			fail "$1" 'no open stack above its closed part in smaps'
		elif [ $((size % $4)) != 0 ] || [ "$kps" != $((page_bytes >> 10)) ] ||
			{ [ "$4" = $((huge_bytes >> 10)) ] && [ "$ahp" = 0 ]; }; then
			fail "$1" "$size KiB open in pages of $kps KiB, $ahp KiB huge, not units of $4 KiB"
		fi
	}
	small_unit=$((page_bytes > 65536 ? page_bytes : 65536))
	small_mib=300
	[ -n "$huge_from" ] && [ $((huge_from >> 20)) -lt 316 ] && small_mib=$(((huge_from >> 20) - 4))
	# A depth that 4 bytes a level fit in, and the 5.3 that the least of
	# our builds takes not, runs to its guard.  The emulator maps what
	# the program maps in its own way, and the sanitizer maps more.
	if [ "${#emulator[@]}" -gt 0 ] || [ "$sanitized" = yes ]; then
		skip 'the rows of the units that a stack opens in' 'an emulator or the sanitizer'
	else
		units_row "cgroup_stack_units_${small_mib}M" "$small_mib" $((small_mib * 1048576 / 5)) \
			$((small_unit >> 10))
		if [ -z "$huge_from" ] || [ "$huge_from" -gt $((1 << 30)) ]; then
			skip 'the row of a stack in huge pages' 'no huge pages, or a stack of more than 1 GiB'
		elif [ -z "$need" ]; then
			skip 'the row of a stack in huge pages' 'no figure of what a level takes in this build'
		else
			units_row "cgroup_stack_units_huge" $(((huge_from >> 20) + 200)) \
				$((need_levels * 163840 / need)) $((huge_bytes >> 10))
		fi
	fi

	# None of these runs was killed for the cgroup's memory.
	kills=$(cat "$cgroup_dir/memory.events" "$cgroup_dir/memory.oom_control" 2>/dev/null |
		sed -n 's/^oom_kill //p')
	[ "${kills:-0}" = 0 ] || fail cgroup_never_oom_killed "$kills OOM kills in $cgroup_dir"
fi

# Each check of a run reads which cgroup the process is in, and finds that
# cgroup through a mount where it lists the process: a run moved in the
# middle of its recursion into a cgroup with less room ends with the line of
# that cgroup, and one moved into a cgroup with more ends within the stack
# reserved at its start, named by the cgroup that reserved it.  One whose
# cgroup cannot be known, because another cgroup with a child of the same
# name is bound over the hierarchy, at its start or in its middle, or
# /proc/self/cgroup does not read as the kernel writes it, is held to the
# promised stack.  None is killed.  Each run needs about 600 MiB, more than
# the 300M of the cgroup that it ends in and less than the test's cgroup,
# 1G.
if [ -n "$cgroup_skip" ]; then
	skip 'the rows of where the process is' "$cgroup_skip"
elif [ -z "$need" ]; then
	skip 'the rows of where the process is' 'no figure of what a level takes in this build'
else
	where_levels=$((need_levels * 614400 / need))
	# cgroup_at PATH LIMIT: makes the cgroup PATH below the test's, each
	# level passing the memory controller on where the hierarchy is the
	# unified one, and gives it LIMIT.
	cgroup_at() {
		local dir=$cgroup_dir part parts
		IFS=/ read -ra parts <<<"$1"
		for part in "${parts[@]}"; do
			[ -z "$part" ] && continue
			if [ "$limit_file" = memory.max ]; then
				echo +memory >"$dir/cgroup.subtree_control" || return 1
			fi
			dir=$dir/$part
			mkdir -p "$dir" || return 1
		done
		echo "$2" >"$dir/$limit_file"
	}
	echo 1G >"$cgroup_dir/$limit_file"
	if cgroup_at wide 800M 2>/dev/null && cgroup_at narrow 300M 2>/dev/null; then
		# to_narrow PID, to_wide PID: moves the process PID there.
		to_narrow() {
			echo "$1" >"$cgroup_dir/narrow/cgroup.procs"
		}
		to_wide() {
			echo "$1" >"$cgroup_dir/wide/cgroup.procs"
		}
		# name:from:to
		for move in cgroup_moved_mid_run:wide:narrow \
			cgroup_moved_mid_run_to_more_room:narrow:wide; do
			IFS=: read -r name from to <<<"$move"
			deep_run "$where_levels" "to_$to" "${into_cgroup[@]}" "$cgroup_dir/$from" "$bin"
			verify "$name" 1 '' -E \
				"$(shortage "$where_levels" about "cgroup $cgroup_name/narrow")"
		done
	else
		skip 'the row of a run moved to another cgroup' "cannot make two cgroups in $cgroup_dir"
	fi
	# The hierarchy's mount point, and what the other cgroup holds under
	# it: the path of the process's cgroup.
	mount_point=${cgroup_dir%"$cgroup_name"}
	# shellcheck disable=SC2016
	bound_over=(unshare -m sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh)
	if ! cgroup_at job 300M 2>/dev/null || ! cgroup_at "other$cgroup_name/job" 900M 2>/dev/null; then
		skip 'the row of another cgroup bound over the hierarchy' "cannot make the cgroups in $cgroup_dir"
	elif ! "${bound_over[@]}" "$cgroup_dir/other" "$mount_point" true 2>/dev/null; then
		skip 'the row of another cgroup bound over the hierarchy' 'unshare -m cannot mount here'
	else
		in_dir "$cgroup_dir/job" "${bound_over[@]}" "$cgroup_dir/other" "$mount_point" \
			"$bin" <<<"$where_levels" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify cgroup_bound_over_by_another 1 '' -E \
			"$(shortage "$where_levels" 'at least' 'stack limit: cannot find the memory cgroup')"
		# Bound over in the middle of a run, in its own mount namespace,
		# as the limit of its cgroup is lowered: the directory at its
		# path is another cgroup's, which has 900M.
		bind_other() {
			echo 300M >"$cgroup_dir/job/$limit_file" &&
				nsenter -t "$1" -m mount --bind "$cgroup_dir/other" "$mount_point"
		}
		if command -v nsenter >/dev/null; then
			echo 1G >"$cgroup_dir/job/$limit_file"
			deep_run "$where_levels" bind_other \
				"${into_cgroup[@]}" "$cgroup_dir/job" unshare -m "$bin"
			verify cgroup_bound_over_mid_run 1 '' -E \
				"$(shortage "$where_levels" about 'stack limit: cannot find the memory cgroup')"
			echo 300M >"$cgroup_dir/job/$limit_file"
		else
			skip 'the row of another cgroup bound over in the middle of a run' 'no nsenter'
		fi
	fi
	# The file is bound over in the process that then becomes the program,
	# whose /proc/self it is: empty, without a line of a v1 memory
	# hierarchy where /proc/cgroups puts the controller on one or on the
	# unified hierarchy, and with the unified hierarchy's root alone, which
	# then has no memory controller, or where it has, does not list the
	# process.  Where /proc/cgroups does not name the controller, as where
	# the kernel has no v1 memory controller, nothing there says that a
	# file with lines is wrong.
	# shellcheck disable=SC2016
	cgroup_file_over=(unshare -m sh -c 'mount --bind "$1" "/proc/$$/cgroup" && shift && exec "$@"' sh)
	root_unread='cannot read /proc/self/cgroup'
	[ "$limit_file" = memory.max ] && root_unread='cannot find the memory cgroup'
	: >"$tmp/cgroup_file"
	if [ ! -d "$cgroup_dir/job" ]; then
		skip 'the rows of a /proc/self/cgroup bound over' "cannot make a cgroup in $cgroup_dir"
	elif ! "${cgroup_file_over[@]}" "$tmp/cgroup_file" true 2>/dev/null; then
		skip 'the rows of a /proc/self/cgroup bound over' 'unshare -m cannot mount here'
	else
		# name|text|what the line says cannot be read or found
		for case in 'empty||cannot read /proc/self/cgroup' \
			'without_memory|1:cpu:/|cannot read /proc/self/cgroup' \
			"of_the_unified_root|0::/|$root_unread"; do
			IFS='|' read -r name text unread <<<"$case"
			if [ -n "$text" ] && ! grep -q '^memory[[:space:]]' /proc/cgroups 2>/dev/null; then
				skip "the row cgroup_file_$name" '/proc/cgroups does not name the memory controller'
				continue
			fi
			{ [ -z "$text" ] || printf '%s\n' "$text"; } >"$tmp/cgroup_file"
			in_dir "$cgroup_dir/job" "${cgroup_file_over[@]}" "$tmp/cgroup_file" \
				"$bin" <<<"$where_levels" >"$tmp/out" 2>"$tmp/err"
			status=$?
			verify "cgroup_file_$name" 1 '' -E \
				"$(shortage "$where_levels" 'at least' "stack limit: $unread")"
		done
	fi
	remove_cgroups -mindepth 1
	# On v2 the test's cgroup takes processes again only once it passes
	# the controller on no more.
	[ "$limit_file" = memory.limit_in_bytes ] ||
		echo -memory 2>/dev/null >"$cgroup_dir/cgroup.subtree_control"
fi

# Cases that only one limit, mount, parent or failure brings out, each with
# the plain answer that a user expects.

# A stack larger than its first step opens the rest below that step, at a
# page boundary only when the stack is whole units: glibc's mprotect, unlike
# musl's, does not round the range to pages.  Once as large as the levels
# ask, in huge pages, and once held by a data limit to less than that,
# where an eighth of it, the first step, is still less than the stack.
# name:ulimit -d in KiB, or none:input
for case in whole_units_2000001::2000001 whole_units_data_200001:80000:200001; do
	IFS=: read -r name limit n <<<"$case"
	if [ -z "$limit" ]; then
		timed "$bin" <<<"$n" >"$tmp/out" 2>"$tmp/err"
	elif [ "$limits" = yes ] && [ "${#emulator[@]}" -eq 0 ]; then
		limited -d "$limit" "$bin" <<<"$n" >"$tmp/out" 2>"$tmp/err"
	else
		continue
	fi
	status=$?
	verify "$name" 0 '0\n' ''
done

# Limits that leave a deep recursion little: a stack without a limit, which
# a shallow one need not leave, under a data limit that no stack of its own
# would fit; a data limit whose eighth is less than a unit, so that the
# first step is one unit; an address-space limit that the guard and the
# signal stack take from before the stack.  Only a native static musl
# binary starts under them: glibc's static start takes more.
# name:ulimit's options:input
if [ "$limits" = yes ] && [ "$static_binary" = yes ] &&
	! grep -q NT_GNU_ABI_TAG <<<"$headers"; then
	for case in "stack_unlimited_data_${data_kib}k:-s unlimited -d $data_kib:1000" \
		data_400k_first_unit:'-d 400':2000 as_1800k_guard_taken:'-v 1800':120000; do
		IFS=: read -r name options n <<<"$case"
		# What those two leave is sized for 4 KiB pages and the
		# mappings that they give.
		if [ "$page_bytes" != 4096 ] && [[ $name != stack_unlimited_* ]]; then
			skip "the row $name" "its limit is sized for 4 KiB pages, not $((page_bytes >> 10)) KiB"
			continue
		fi
		if [[ $options == *unlimited* ]] && [ "$(ulimit -Hs)" != unlimited ]; then
			skip "the row $name" 'the hard stack limit is not unlimited'
			continue
		fi
		timed bash -c "ulimit $options && exec \"\$0\"" "$bin" <<<"$n" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "$name" 0 '0\n' ''
	done
else
	skip 'the rows of little room' 'not a native static musl binary, or no limits'
fi

# A run stopped where no step may open says that what it had open is what
# was available, the rest of the limit being the margin and the headroom of
# which no step could take an eighth: about 276 MiB of ulimit -d 300000, 293
# MiB, never nearly all of it.
# (Those figures are of 4 KiB pages: with 16 KiB ones it stops at 287.)
if [ "$page_bytes" != 4096 ]; then
	skip 'the row of what a stopped run had open' "its figures are of 4 KiB pages, not $((page_bytes >> 10)) KiB"
elif [ "$limits" = yes ] && [ "${#emulator[@]}" -eq 0 ]; then
	limited -d 300000 "$bin" <<<70000000 >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify data_stopped_names_what_was_open 1 '' -E \
		"$(shortage 70000000 about 'ulimit -d' '2[0-7][0-9] MiB')"
fi

# A parent that ignores SIGSEGV leaves it ignored, and the program still
# watches its stack: one sent in the middle of a deep run is ignored, as the
# parent wants, and the steps after it open as before.  The run must
# finish, so its depth is what 600 MiB holds in this build.
# shellcheck disable=SC2016
ignore_segv=(sh -c 'trap "" SEGV && exec "$@"' ignore_segv)
if [ "$sanitized" = no ] && [ "${#emulator[@]}" -eq 0 ] && [ "$windows" = no ] &&
	[ -n "$need" ]; then
	deep_run $((need_levels * 614400 / need)) kill_segv \
		"${with_ulimit[@]}" -v 1048576 "${ignore_segv[@]}" "$bin"
	verify ignored_SEGV_from_kill 0 '0\n' ''
else
	skip 'the ignored signal row' 'sanitizer, emulator, Windows or no figure of a level'
fi

# Standard output full and its close failing too: the line names the first
# failure, the one that lost the result.
if [ -n "$deny_skip" ] || [ ! -w /dev/full ]; then
	skip 'the row of a full output whose close fails' "${deny_skip:-no /dev/full}"
else
	timed "$FACTORIAL_DENY" close 1 EIO "$bin" <<<5 >/dev/full 2>"$tmp/err"
	status=$?
	: >"$tmp/out"
	verify stdout_full_close_fails 1 '' -E 'factorial: write error: No space left on device'
fi

# The mount of the memory hierarchy as containers have it, in a mount
# namespace of the row's own: the hierarchy's mount with two optional
# fields in mountinfo, a slave that is shared again, beside a peer that
# shows another cgroup; and a cgroup of 200M whose name holds a backslash,
# which mountinfo writes as \134 (systemd's unit names hold \x2d), bound
# over the hierarchy as the root of its mount.  A run that the promised
# stack would not hold must find the cgroup.  Each namespace gets the
# test's cgroup, the row's child of it, the hierarchy's mount point, a
# directory and the program.
# name|child|its limit, or none|what the namespace does
# shellcheck disable=SC2016
mount_rows=('cgroup_mount_two_optional_fields|peer||echo $$ >"$1/cgroup.procs" &&
	mount --make-shared "$3" && mount --bind "$2" "$4" &&
	mount --make-slave "$3" && mount --make-shared "$3" && exec "$5"'
	'cgroup_root_named_with_a_backslash|a\x2db|200M|echo $$ >"$2/cgroup.procs" &&
	mount --bind "$2" "$3" && exec "$5"')
if [ -n "$cgroup_skip" ]; then
	skip 'the rows of a memory mount as containers have it' "$cgroup_skip"
elif ! unshare -m true 2>/dev/null; then
	skip 'the rows of a memory mount as containers have it' 'unshare -m cannot make a mount namespace here'
else
	echo 400M >"$cgroup_dir/$limit_file"
	mkdir "$tmp/mount"
	for row in "${mount_rows[@]}"; do
		IFS='|' read -r -d '' name child limit script <<<"$row"
		child=$cgroup_dir/$child
		# A v2 child has a limit of its own only while the test's
		# cgroup passes the controller on, which leaves that cgroup no
		# process of its own: so for that row alone.
		if [ -n "$limit" ] && [ "$limit_file" = memory.max ]; then
			echo +memory >"$cgroup_dir/cgroup.subtree_control" 2>/dev/null
		fi
		if ! mkdir "$child" 2>/dev/null ||
			{ [ -n "$limit" ] && ! echo "$limit" >"$child/$limit_file" 2>/dev/null; }; then
			skip "the row $name" "cannot make and limit $child"
		else
			timed unshare -m sh -c "$script" sh "$cgroup_dir" "$child" \
				"${cgroup_dir%"$cgroup_name"}" "$tmp/mount" "$bin" \
				<<<2000000 >"$tmp/out" 2>"$tmp/err"
			status=$?
			verify "$name" 0 '0\n' ''
		fi
		rmdir "$child" 2>/dev/null
		[ "$limit_file" = memory.max ] &&
			echo -memory >"$cgroup_dir/cgroup.subtree_control" 2>/dev/null
	done
fi

# A step of the stack is memory taken as soon as it is granted: the system
# commits it right after the check that allowed it.
#
# A step that the system refuses, or will not commit, ends the run with the
# refusal and its reason; no figure of what was available, which the
# refusal has just shown to be wrong, and a need no less than the smallest
# frames of all the levels take.  A signal stack that the system refuses,
# or will not map or commit, is a refusal of its own, never a reason to try
# a smaller stack, and so is a fault handler that it will not install.  A first step refused once is tried again in three quarters of
# the stack, and the run goes on; and a kernel that does not know
# MADV_POPULATE_WRITE (EINVAL before Linux 5.14) has the step written
# instead; one that knows it and then answers EINVAL refuses the step.
# Each call is counted among those that match its argument: the steps'
# mprotect and madvise by their protection and advice, the signal stack's
# mmap by its length.  The first madvise asks whether the kernel knows the
# advice, the second commits the first step, the third the signal stack.
refused='(Out of memory|Cannot allocate memory)'
page=$(getconf PAGESIZE 2>/dev/null || echo 4096)
# Counting takes seccomp's user notifications, which let a call go on only
# from Linux 5.5.
counted_skip=$deny_skip
if [ -z "$counted_skip" ] && ! timeout -k 1 5 "$FACTORIAL_DENY" 'close#1000' - EIO \
	sh -c 'exec 3</dev/null 3<&-' 2>"$tmp/err"; then
	counted_skip="the system cannot let a counted call go on: $(cat "$tmp/err")"
fi
if [ -n "$counted_skip" ]; then
	skip 'the rows of a refused stack' "$counted_skip"
else
	# name:call:argument:errno:status:stdout:the line's need and reason
	for case in \
		step_open_refused:'mprotect#2':2=3:ENOMEM:1::"at least [0-9.]+ [MG]iB, which the system refused: $refused" \
		step_commit_refused:'madvise#4':2=23:ENOMEM:1::"at least [0-9.]+ [MG]iB, which the system refused: $refused" \
		step_commit_invalid_refused:'madvise#4':2=23:EINVAL:1::'at least [0-9.]+ [MG]iB, which the system refused: Invalid argument' \
		first_step_refused_once:'mprotect#1':2=3:ENOMEM:0:'0\n': \
		step_written_without_populate:madvise:2=23:EINVAL:0:'0\n': \
		signal_stack_refused:sigaltstack:-:EPERM:1::'a signal stack of 64 KiB, which the system refused: Operation not permitted' \
		signal_stack_refused_once:'sigaltstack#1':-:ENOMEM:1::"a signal stack of 64 KiB, which the system refused: $refused" \
		signal_stack_unmapped:mmap:1=$((65536 + page)):ENOMEM:1::"a signal stack of 64 KiB, which the system refused: $refused" \
		signal_stack_uncommitted:'madvise#3':2=23:ENOMEM:1::"a signal stack of 64 KiB, which the system refused: $refused" \
		handler_refused:sigaction:0=11:EPERM:1::'its fault handler, which the system refused: Operation not permitted'; do
		IFS=: read -r name call argument error want_status want_out line <<<"$case"
		# A refused step needs a second step, and a run that went on
		# past it, as a wrong program might, takes less than 1 GiB.
		n=10000000
		[[ $name == step_*_refused ]] && n=100000000
		timed "$FACTORIAL_DENY" "$call" "$argument" "$error" "$bin" \
			<<<"$n" >"$tmp/out" 2>"$tmp/err"
		status=$?
		if [ -z "$line" ]; then
			verify "$name" "$want_status" "$want_out" ''
			continue
		fi
		verify "$name" "$want_status" "$want_out" -E "factorial: $n needs $line"
		# What the levels take at 4 bytes a level, the least.
		[[ $name != step_* ]] || awk -v least=$((n * 4 >> 20)) '{
			sub(/.* needs at least /, "")
			exit !($1 * ($2 == "GiB," ? 1024 : 1) >= least) }' "$tmp/err" ||
			fail "$name" "needs less than the smallest frames: $(cat "$tmp/err")"
	done
fi

# In a memory cgroup, others' checks see a step as taken once it is
# granted: a run stopped by SIGSTOP holds its step in memory, so that a run
# that fills the cgroup meanwhile leaves it room to go on, and eight runs at
# once on one CPU, whose checks and commits the scheduler interleaves, all
# end with their result or the shortage line.  A commit that does not fit
# would not be refused: the kernel would kill, or, without the OOM killer,
# stop the process.  The kernel's own count of its kills must not grow.
# oom_kills: that count for the test's cgroup, or nothing.
oom_kills() {
	sed -n 's/^oom_kill //p' "$cgroup_dir/memory.oom_control" \
		"$cgroup_dir/memory.events" 2>/dev/null | head -n 1
}
# no_kills NAME BEFORE: fails NAME where the count has grown since BEFORE.
no_kills() {
	local after
	after=$(oom_kills)
	[ "${after:-0}" = "${2:-0}" ] ||
		fail "$1" "the kernel killed $((after - ${2:-0})) processes in the cgroup"
}
# held NAME LEVELS: verify for a run that ends with its result or the
# shortage line.
held() {
	if [ "$status" = 0 ]; then
		verify "$1" 0 '0\n' ''
	else
		verify "$1" 1 '' -E "$(cgroup_shortage "$2")"
	fi
}
if [ -n "$cgroup_skip" ]; then
	skip 'the rows of steps taken when granted' "$cgroup_skip"
else
	echo 1G >"$cgroup_dir/$limit_file"
	# The first run is stopped well into its recursion; the second then
	# fills the cgroup and waits, holding all it took, in the write of
	# its line to a pipe that is full.  Once the second waits, the first
	# goes on: whatever it had been granted before its stop is already
	# memory, so it finds no more room and ends with its line, and the
	# second then ends with its own.
	# Under qemu-user the process that waits is the emulator, whose
	# threads say nothing of where the program is.
	if [ "${#emulator[@]}" -gt 0 ]; then
		skip 'the rows of a stopped run' 'under an emulator'
	else
		mkfifo "$tmp/full"
		fill_while_stopped() {
			local pid state='' comm='' i
			# The pipe is held open here, and filled, while the first run
			# is stopped; no run keeps it open.
			exec 8<>"$tmp/full"
			dd if=/dev/zero of="$tmp/full" bs=4096 oflag=nonblock 2>/dev/null
			"${into_cgroup[@]}" "$cgroup_dir" "$bin" <<<150000000 >"$tmp/out_filler" 2>"$tmp/full" 8>&- &
			pid=$!
			for ((i = 0; i < row_time * 200; i++)); do
				{ read -r state <"/proc/$pid/stat" && read -r comm <"/proc/$pid/comm"; } 2>/dev/null || break
				state=${state##*) } && state=${state%% *}
				[ "$state" = S ] && [ "$comm" != sh ] && break
				pause
			done
			[ "$state" = S ] || {
				kill -KILL "$pid" 2>/dev/null
				run_note='the filler never waited'
			}
			filler=$pid
		}
		kills=$(oom_kills)
		deep_run 150000000 fill_while_stopped "${into_cgroup[@]}" "$cgroup_dir" "$bin"
		held cgroup_1G_stopped_run 150000000
		# The filler's line is behind what filled the pipe.  Another reader
		# holds it while the shell lets go of its own, which also writes.
		exec 7<"$tmp/full" 8>&-
		timeout "$row_time" cat <&7 >"$tmp/drained" &
		drainer=$!
		exec 7<&-
		wait "$filler" 2>/dev/null
		status=$?
		wait "$drainer" 2>/dev/null
		tr -d '\0' <"$tmp/drained" >"$tmp/err"
		mv "$tmp/out_filler" "$tmp/out"
		held cgroup_1G_run_beside_a_stopped_one 150000000
		no_kills cgroup_1G_stopped_run "$kills"
	fi

	# Eight runs on one CPU, the first that this test may use.
	cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
	printf '#!/bin/sh\nexec taskset -c %s '\''%s'\'' "$@"\n' "${cpu:-0}" \
		"${bin//\'/\'\\\'\'}" >"$tmp/one_cpu"
	chmod +x "$tmp/one_cpu"
	eight=(100000000 100000000 100000000 100000000 100000000 100000000 100000000 100000000)
	kills=$(oom_kills)
	bin=$tmp/one_cpu at_once cgroup_1G_eight_on_one_cpu "${eight[@]}"
	no_kills cgroup_1G_eight_on_one_cpu "$kills"
	if [ "$limit_file" = memory.limit_in_bytes ] &&
		echo 1 >"$cgroup_dir/memory.oom_control" 2>/dev/null; then
		bin=$tmp/one_cpu at_once cgroup_1G_eight_on_one_cpu_no_oom_killer "${eight[@]}"
		echo 0 >"$cgroup_dir/memory.oom_control"
	fi
fi

# Windows: the recursion runs on a fiber, whose stack the system commits as
# it grows; the same deep inputs finish there.  Where the address space has
# no room for the stack that the levels need, as under ulimit -v with wine,
# the run is turned down at once; one that reaches the end of its stack
# ends on the fiber's overflow, caught by the handler, which writes its
# line with the platform's line end.
if [ "$windows" = yes ]; then
	# Within 1 GiB at the 14 bytes a level that the Windows build takes.
	for n in 10000000 50000000; do
		printf '%d\n' "$n" | timed "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "fiber_$n" 0 '0\n' ''
	done
	# Depths that need more than the largest hole under ulimit -v are
	# turned down at once, by the address space or by the memory that is
	# free, should there be less.
	# input:levels it needs
	for case in 1000000000:1000000000 99999999999:2147483647; do
		IFS=: read -r n levels <<<"$case"
		printf '%s\n' "$n" | limited -v 3000000 "$bin" >"$tmp/out" 2>"$tmp/err"
		status=$?
		verify "fiber_address_space_$n" 1 '' -E \
			"$(shortage "$levels" 'at least' 'address space|free memory|commit limit')"
		figures "fiber_address_space_$n"
	done
	# A fiber that runs to the end of its stack.  Its address space will
	# not do for that: wine 8 reserves the 1.6 GiB below 0x68000000 for
	# the program before it starts, the largest hole there is under any
	# ulimit -v, and wine 10 needs about 1.7 GiB of address space to
	# start and leaves the rest to the program, so that either runs a
	# fiber to the end of its address space only with more memory than a
	# suite may hold.  The stack is held instead by the memory that wine
	# says is free, which it reads from /proc/meminfo: in a mount
	# namespace of the row's own, a meminfo of 600 MiB free takes its
	# place.  100000000 levels fit that at 4 bytes a level, and not at
	# the 14 that the Windows build takes.  The namespace keeps the
	# propagation it inherits, as a chroot's root, no mount point, cannot
	# be changed, and makes its /proc private before it mounts there.
	# shellcheck disable=SC2016
	own_meminfo=(unshare -m --propagation unchanged sh -c
		'mount --make-rprivate /proc && mount --bind "$0" /proc/meminfo && exec "$@"')
	if "${own_meminfo[@]}" /proc/meminfo true 2>/dev/null; then
		printf '%s\n' 'MemTotal: 16777216 kB' 'MemFree: 614400 kB' \
			'MemAvailable: 614400 kB' 'Buffers: 0 kB' 'Cached: 0 kB' \
			'SwapTotal: 0 kB' 'SwapFree: 0 kB' >"$tmp/meminfo"
		printf '100000000\n' | timed "${own_meminfo[@]}" "$tmp/meminfo" "$bin" \
			>"$tmp/out" 2>"$tmp/err"
		status=$?
		verify fiber_stack_end 1 '' -E "$(shortage 100000000 about 'free memory')"
		figures fiber_stack_end
	else
		skip 'the row of a fiber that runs to the end of its stack' \
			'no mount namespace in which to give wine a meminfo of its own'
	fi
	skip 'the job object row' 'wine 8 accepts the memory limit of a job but keeps none, so there is nothing to run into'
fi

printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
