#!/bin/bash
# Times the release binary as a whole process beside the plain build of the
# same recursion, and writes the results as a Markdown table.
#
# usage: bench/run.sh [SMALL-RUNS]
#
# The plain build is the recursion on the process stack, compiled with
# g++ -O2 and linked the default way; it runs with an unlimited stack so
# that deep inputs complete.  Both programs take turns run by run.  The
# table goes to standard output and to build/bench/results.md.
set -euo pipefail
cd "$(dirname "$0")/.."

small_runs=${1:-2000}
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=build/bench
g++ -O2 -std=c++20 -o "$out/plain_factorial" bench/plain_factorial.cpp
timer=$out/bench/process_timer
bin=$out/factorial
plain=$out/plain_factorial
ulimit -s unlimited

# measure INPUT RUNS: prints "median peak_kib" for factorial, then plain.
row() {
	local input=$1 runs=$2 f p
	f=$("$timer" "$runs" "$input" "$bin" "$plain")
	p=$(sed -n 2p <<<"$f")
	f=$(sed -n 1p <<<"$f")
	read -r _ _ f_median _ f_peak <<<"$f"
	read -r _ _ p_median _ p_peak <<<"$p"
	awk -v input="$input" -v runs="$runs" -v fm="$f_median" -v pm="$p_median" \
		-v fp="$f_peak" -v pp="$p_peak" 'BEGIN {
		deep = input >= 1000000
		printf "| %s | %d | %.3f ms | %.3f ms | %.2f | %s | %s | %s |\n",
			input, runs, pm * 1000, fm * 1000, fm / pm,
			deep ? sprintf("%.0f MiB", pp / 1024) : "-",
			deep ? sprintf("%.0f MiB", fp / 1024) : "-",
			deep ? sprintf("%.1f", fp * 1024 / input) : "-"
	}'
}

{
	echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores of $(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1), $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(uname -sr)."
	echo
	echo "| input | runs | plain (median) | factorial (median) | ratio | plain peak | factorial peak | factorial bytes/level |"
	echo "|---|---|---|---|---|---|---|---|"
	row 5 "$small_runs"
	row 1000000 20
	row 100000000 5
	row 1000000000 3
	# The largest input: the plain build would need 20 GB of process stack.
	"$timer" 1 2147483647 "$bin" | awk '{
		printf "| 2147483647 | 1 | - | %.1f s | - | - | %.0f MiB | %.1f |\n",
			$3, $5 / 1024, $5 * 1024 / 2147483647 }'
} | tee "$out/results.md"
