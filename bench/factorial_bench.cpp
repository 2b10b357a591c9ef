// Google Benchmark for factorial() on a stack of its own, by depth.
#include "factorial.hpp"
#include "recursion_stack.hpp"
#include "stack_switch/stack_switch.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace {

// Each iteration maps a fresh stack, as a real run of the program does, so
// the time includes the first touch of every page; the last one is scanned
// for how much of it the recursion wrote.
void on_own_stack(benchmark::State &state)
{
	auto const depth = static_cast<std::int32_t>(state.range(0));
	std::size_t const size =
	        static_cast<std::size_t>(depth) * recursion_level_bound +
	        (std::size_t{1} << 20U);
	std::size_t touched = 0;
	for (auto _ : state) {
		void *const region = mmap(
		        nullptr, size, PROT_READ | PROT_WRITE,
		        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (region == MAP_FAILED) {
			state.SkipWithError("no memory for the stack");
			return;
		}
		madvise(region, size, MADV_HUGEPAGE);
		number = depth;
		run_on_stack(region, size, factorial);
		benchmark::DoNotOptimize(number);
		state.PauseTiming();
		auto const *word = static_cast<std::uintptr_t const *>(region);
		auto const *const end = word + size / sizeof *word;
		while (word < end && *word == 0) {
			++word;
		}
		touched = static_cast<std::size_t>(end - word) * sizeof *word;
		munmap(region, size);
		state.ResumeTiming();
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
