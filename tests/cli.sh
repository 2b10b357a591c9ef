#!/bin/bash
# End-to-end rows for the factorial binary: bytes in, exact bytes and status out.
#
# usage: cli.sh PATH-TO-FACTORIAL [--sanitized]
#
# --sanitized: the binary is built with AddressSanitizer, which cannot start
# under an address-space limit and warns once about every stack switch.
set -u

bin=$1
sanitized=no
[ "${2-}" = --sanitized ] && sanitized=yes
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

no_integer='factorial: no integer on standard input\n'

# verify NAME STATUS STDOUT STDERR: compares the last run, kept in $tmp, with
# the expected status and the exact bytes (printf %b escapes) of both streams.
verify() {
	local name=$1 want_status=$2 want_out=$3 want_err=$4 why=
	if [ "$sanitized" = yes ]; then
		grep -v "^==[0-9]*==WARNING: ASan doesn't fully support makecontext/swapcontext" \
			"$tmp/err" >"$tmp/err.kept"
		mv "$tmp/err.kept" "$tmp/err"
	fi
	printf '%b' "$want_out" >"$tmp/want_out"
	printf '%b' "$want_err" >"$tmp/want_err"
	[ "$status" = "$want_status" ] || why="status $status, not $want_status"
	cmp -s "$tmp/out" "$tmp/want_out" ||
		why="$why${why:+; }stdout $(od -An -c "$tmp/out" | tr -s ' ')"
	if [ "${err_pattern-}" ]; then
		grep -Eqx -- "$err_pattern" "$tmp/err" && [ "$(wc -l <"$tmp/err")" = 1 ] ||
			why="$why${why:+; }stderr '$(cat "$tmp/err")'"
	else
		cmp -s "$tmp/err" "$tmp/want_err" ||
			why="$why${why:+; }stderr '$(cat "$tmp/err")'"
	fi
	if [ -n "$why" ]; then
		printf 'FAIL %s: %s\n' "$name" "$why"
		failed=$((failed + 1))
	else
		passed=$((passed + 1))
	fi
}

# row NAME INPUT STDOUT STDERR STATUS: INPUT goes to standard input as is.
row() {
	printf '%b' "$2" >"$tmp/in"
	"$bin" <"$tmp/in" >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify "$1" "$5" "$3" "$4"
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
row below_int_min '-4294967301\n' '1\n' '' 0
row far_below_int_min '-999999999999999999999999\n' '1\n' '' 0

# No integer: the factorial of 0 still goes out, and the status says failure.
row empty '' '1\n' "$no_integer" 1
row blank_lines '\n\n \n' '1\n' "$no_integer" 1
row letters 'abc\n' '1\n' "$no_integer" 1
row lone_sign '-\n' '1\n' "$no_integer" 1
row sign_then_space '+ 5\n' '1\n' "$no_integer" 1

# Arguments and the environment change nothing.
printf '5\n' | "$bin" --help -x 9 >"$tmp/out" 2>"$tmp/err"
status=$?
verify arguments_ignored 0 '120\n' ''

printf '5\n' | env -i LC_ALL=de_DE.UTF-8 POSIXLY_CORRECT=1 "$bin" \
	>"$tmp/out" 2>"$tmp/err"
status=$?
verify environment_ignored 0 '120\n' ''

# What follows the number is left unread: from a file, the next reader of
# the same standard input gets it.
printf '7abc\nrest\n' >"$tmp/in"
{ "$bin" >"$tmp/out" 2>"$tmp/err" && cat >"$tmp/rest"; } <"$tmp/in"
status=$?
verify rest_left_unread 0 '5040\n' ''
cmp -s "$tmp/rest" <(printf 'abc\nrest\n') || {
	printf 'FAIL rest_left_unread: the next reader got %s\n' "$(od -An -c "$tmp/rest")"
	failed=$((failed + 1))
}

# Output that could not be written is an error, never a silent success.
if [ -w /dev/full ]; then
	printf '5\n' | "$bin" >/dev/full 2>"$tmp/err"
	status=$?
	: >"$tmp/out"
	verify stdout_full 1 '' 'factorial: write error: No space left on device\n'
fi

printf '5\n' | "$bin" >&- 2>"$tmp/err"
status=$?
: >"$tmp/out"
verify stdout_closed 1 '' 'factorial: write error: Bad file descriptor\n'

"$bin" <&- >"$tmp/out" 2>"$tmp/err"
status=$?
verify stdin_closed 1 '1\n' 'factorial: read error: Bad file descriptor\n'

"$bin" </ >"$tmp/out" 2>"$tmp/err"
status=$?
verify stdin_directory 1 '1\n' 'factorial: read error: Is a directory\n'

# Deep recursion does not depend on the process stack limit.
for n in 50000 3000000; do
	(ulimit -s 64 && printf '%d\n' "$n" | "$bin") >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify "stack_limit_64k_$n" 0 '0\n' ''
done

# A recursion that does not fit is turned down before it starts: one line
# saying what it needs, nothing on standard output, status 1.
if [ "$sanitized" = no ]; then
	short='factorial: %s levels of recursion need about [0-9.]+ [KMG]iB of memory; about [0-9.]+ [KMG]iB is available'
	# name:input:levels it needs
	for case in 100000000:100000000:100000000 huge:99999999999:2147483647 \
		int_max:2147483647:2147483647; do
		IFS=: read -r name n levels <<<"$case"
		(ulimit -v 400000 && printf '%s\n' "$n" | "$bin") >"$tmp/out" 2>"$tmp/err"
		status=$?
		err_pattern=${short/'%s'/$levels}
		verify "memory_limit_$name" 1 '' ''
		err_pattern=
	done
	(ulimit -v 400000 && printf '50000\n' | "$bin") >"$tmp/out" 2>"$tmp/err"
	status=$?
	verify memory_limit_shallow 0 '0\n' ''
fi

printf '%d passed, %d failed\n' "$passed" "$failed"
[ "$failed" -eq 0 ]
