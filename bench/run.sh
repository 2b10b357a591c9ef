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
# Both programs run from installed copies, as a user would run them.
cmake --install "$out" --prefix "$out/prefix" >/dev/null
install -m 755 "$out/plain_factorial" "$out/prefix/bin/plain_factorial"
timer=$out/bench/process_timer
bin=$out/prefix/bin/factorial
plain=$out/prefix/bin/plain_factorial
ulimit -s unlimited

# row INPUT RUNS: times both programs and prints a row of the table.
row() {
	local input=$1 runs=$2 f p
	if [ "$input" -lt 1000000 ]; then
		f=$("$timer" "$runs" "$input" "$bin" "$plain")
		p=$(sed -n 2p <<<"$f")
		f=$(sed -n 1p <<<"$f")
	else
		"$timer" 1 "$input" "$plain" >/dev/null
		p=$("$timer" "$runs" "$input" "$plain")
		"$timer" 1 "$input" "$bin" >/dev/null
		f=$("$timer" "$runs" "$input" "$bin")
	fi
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
