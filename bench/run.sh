#!/bin/bash
# Times the release binary as a whole process beside the plain build of the
# same recursion, and writes the results as a Markdown table.
#
# usage: bench/run.sh [SMALL-RUNS]
#
# The plain build is the same recursion (src/factorial.cpp) behind a bare
# scanf and printf (bench/plain_main.cpp), on the process stack, compiled
# with g++ -O2 and linked the default way; it runs with an unlimited stack so
# that deep inputs complete.  For small inputs the two programs take turns
# run by run.  Deep inputs run in blocks, one program after the other, each
# after a run that is not counted: memory that one program has just freed
# may have gone back to the hypervisor, and whoever touches it next pays
# for bringing it back.  The table goes to standard output and to
# build/bench/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."

small_runs=${1:-2000}
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=build/bench
g++ -O2 -std=c++20 -o "$out/plain_factorial" bench/plain_main.cpp src/factorial.cpp
# The same linked statically: the floor that start-up can reach with glibc,
# and with musl, as the release links it.
g++ -O2 -std=c++20 -static -o "$out/plain_static" bench/plain_main.cpp src/factorial.cpp
musl-gcc -x c++ -O2 -std=c++20 -fno-exceptions -fno-rtti -static \
	-o "$out/plain_musl" bench/plain_main.cpp src/factorial.cpp
# All the programs are copied the same way before they run: how a file came
# into the page cache changes the cost of every exec of it (on the machine
# of the README's table, a fresh copy starts about 10% faster than the file
# as the linker wrote it, or as read back from disk).
mkdir -p "$out/copies"
install -m 755 "$out/factorial" "$out/plain_factorial" "$out/plain_static" "$out/plain_musl" \
	"$out/copies/"
timer=$out/bench/process_timer
bin=$out/copies/factorial
plain=$out/copies/plain_factorial
plain_static=$out/copies/plain_static
plain_musl=$out/copies/plain_musl
ulimit -s unlimited

# line LABEL INPUT RUNS PLAIN-LINE FACTORIAL-LINE: one row of the table,
# from two lines of the timer's output.
line() {
	local _ p_median p_peak f_median f_peak
	read -r _ _ p_median _ p_peak <<<"$4"
	read -r _ _ f_median _ f_peak <<<"$5"
	awk -v label="$1" -v input="$2" -v runs="$3" -v fm="$f_median" -v pm="$p_median" \
		-v fp="$f_peak" -v pp="$p_peak" 'BEGIN {
		deep = input >= 1000000
		printf "| %s | %d | %.3f ms | %.3f ms | %.2f | %s | %s | %s |\n",
			label, runs, pm * 1000, fm * 1000, fm / pm,
			deep ? sprintf("%.0f MiB", pp / 1024) : "-",
			deep ? sprintf("%.0f MiB", fp / 1024) : "-",
			deep ? sprintf("%.1f", fp * 1024 / input) : "-"
	}'
}

# small INPUT RUNS: factorial, the plain build and the plain build linked
# statically against glibc and against musl, taking turns run by run.
small() {
	local times
	times=$("$timer" "$2" "$1" "$bin" "$plain" "$plain_static" "$plain_musl")
	line "$1" "$1" "$2" "$(sed -n 2p <<<"$times")" "$(sed -n 1p <<<"$times")"
	line "$1: plain build, static glibc, in the factorial columns" "$1" "$2" \
		"$(sed -n 2p <<<"$times")" "$(sed -n 3p <<<"$times")"
	line "$1: plain build, static musl, in the factorial columns" "$1" "$2" \
		"$(sed -n 2p <<<"$times")" "$(sed -n 4p <<<"$times")"
}

# deep INPUT RUNS: each program in a block of its own after a warm-up run.
deep() {
	local p f
	"$timer" 1 "$1" "$plain" >/dev/null
	p=$("$timer" "$2" "$1" "$plain")
	"$timer" 1 "$1" "$bin" >/dev/null
	f=$("$timer" "$2" "$1" "$bin")
	line "$1" "$1" "$2" "$p" "$f"
}

{
	echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores of $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)."
	echo
	echo "| input | runs | plain (median) | factorial (median) | ratio | plain peak | factorial peak | factorial bytes/level |"
	echo "|---|---|---|---|---|---|---|---|"
	small 5 "$small_runs"
	deep 1000000 20
	deep 100000000 5
	deep 1000000000 3
	# The largest input: the plain build would need 20 GB of process stack.
	"$timer" 1 2147483647 "$bin" | awk '{
		printf "| 2147483647 | 1 | - | %.1f s | - | - | %.0f MiB | %.1f |\n",
			$3, $5 / 1024, $5 * 1024 / 2147483647 }'
} | tee "$out/results.md"
