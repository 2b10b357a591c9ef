#!/bin/bash
# A debugger's backtrace from deep inside the recursion on the program's own
# stack reaches main: the stack switch's call-frame information leads back
# from the new stack to the old one, whichever way they lie.
#
# usage: [FACTORIAL_EMULATOR=COMMAND] backtrace.sh PATH-TO-FACTORIAL
#
# FACTORIAL_EMULATOR: a qemu-user command, such as qemu-aarch64-static,
# with its arguments split at blanks; the binary then runs under its gdb
# stub on a free port, and gdb-multiarch connects to it.
#
# Exits 77, saying why, where there is no debugger for the binary.
set -u

bin=$1
tmp=$(mktemp -d)
emulator_pid=
cleanup() {
	# qemu-user holds every signal for a guest that has not started, so
	# one waiting for its debugger ends only by SIGKILL.
	[ -z "$emulator_pid" ] || kill -KILL "$emulator_pid" 2>/dev/null
	rm -rf "$tmp"
}
trap cleanup EXIT

# 2000 levels run on the program's own stack, the breakpoint in factorial
# is hit once for each frame of the recursion, and after 100 more hits the
# backtrace crosses the switch on its way to main.
echo 2000 >"$tmp/input"
commands=(-ex 'set pagination off' -ex 'set confirm off'
	-ex 'set disable-randomization off' -ex 'break factorial')

emulator=()
[ -z "${FACTORIAL_EMULATOR-}" ] || read -ra emulator <<<"$FACTORIAL_EMULATOR"
if [ "${#emulator[@]}" -eq 0 ]; then
	gdb=$(command -v gdb || command -v gdb-multiarch) || {
		echo 'skipped: no gdb or gdb-multiarch installed'
		exit 77
	}
	commands+=(-ex "run <'$tmp/input'")
else
	gdb=$(command -v gdb-multiarch) || {
		echo 'skipped: no gdb-multiarch installed'
		exit 77
	}
	# listening PORT: whether a socket listens on PORT here.
	listening() {
		local hex
		hex=$(printf ':%04X' "$1")
		awk -v port="$hex" '$2 ~ port"$" && $4 == "0A" { found = 1 }
			END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
	}
	# A port that no one else listens on; should another take it first,
	# the emulator ends, and the next try takes another.
	for try in 1 2 3 4 5; do
		port=$((20000 + RANDOM % 40000))
		! listening "$port" || continue
		"${emulator[@]}" -g "$port" "$bin" <"$tmp/input" >"$tmp/output" 2>&1 &
		emulator_pid=$!
		for _ in $(seq 100); do
			listening "$port" && break
			kill -0 "$emulator_pid" 2>/dev/null || break
			sleep 0.1
		done
		listening "$port" && break
		kill -KILL "$emulator_pid" 2>/dev/null
		wait "$emulator_pid" 2>/dev/null
		emulator_pid=
		printf 'try %d: %s did not listen on port %d\n' "$try" "${emulator[0]}" "$port"
		cat "$tmp/output"
	done
	if [ -z "$emulator_pid" ]; then
		echo "backtrace.sh: no gdb stub to connect to"
		exit 1
	fi
	commands+=(-ex "target remote 127.0.0.1:$port" -ex continue)
fi
commands+=(-ex 'continue 100' -ex backtrace -ex kill)

# Within the test's own time limit, so that a gdb that hangs says so here.
timeout $((15 * ${FACTORIAL_TIME_FACTOR:-1})) "$gdb" -nx -batch "${commands[@]}" "$bin" >"$tmp/gdb" 2>&1
status=$?
frames=$(grep -c '^#[0-9]' "$tmp/gdb")
if [ "$status" -ne 0 ] || grep -q 'Backtrace stopped' "$tmp/gdb" ||
	! grep -Eq '^#0 +(0x[0-9a-f]+ in )?factorial(\(\))? \(' "$tmp/gdb" ||
	! grep -Eq '^#[0-9]+ +(0x[0-9a-f]+ in )?run_on_stack ?\(' "$tmp/gdb" ||
	! grep -Eq '^#[0-9]+ +(0x[0-9a-f]+ in )?main \(' "$tmp/gdb"; then
	printf 'gdb exited with %d, and its backtrace of %d frames does not reach main:\n' \
		"$status" "$frames"
	cat "$tmp/gdb"
	exit 1
fi
printf 'the backtrace reaches main in %d frames, those of factorial left out here:\n' "$frames"
grep '^#[0-9]' "$tmp/gdb" | grep -Ev '^#[0-9]+ +(0x[0-9a-f]+ in )?factorial(\(\))? \('
