// Google Benchmark for factorial() on the recursion's own stack, by depth.
#include "factorial.hpp"
#include "recursion_stack.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace {

// Each iteration maps a fresh stack, so the time includes the first touch
// of every page, as it does for a real run of the program.
void on_own_stack(benchmark::State &state)
{
	auto const depth = static_cast<std::int32_t>(state.range(0));
	std::size_t const region =
	        static_cast<std::size_t>(depth) * recursion_level_bytes +
	        (std::size_t{1} << 20);
	std::size_t touched = 0;
	for (auto _ : state) {
		number = depth;
		if (run_factorial_on_new_stack(region, &touched) != 0) {
			state.SkipWithError("no memory for the stack");
			return;
		}
		benchmark::DoNotOptimize(number);
	}
	state.counters["bytes_per_level"] =
	        static_cast<double>(touched) / static_cast<double>(depth);
	state.counters["ns_per_level"] = benchmark::Counter(
	        static_cast<double>(depth) *
	                static_cast<double>(state.iterations()),
	        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(on_own_stack)
        ->RangeMultiplier(10)
        ->Range(1'000, 100'000'000)
        ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
