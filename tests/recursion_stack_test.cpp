// Unit checks for the recursion's own stack: its cost per level and its guard.
#include "factorial.hpp"
#include "recursion_stack.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// Runs factorial(depth) on a roomy stack and returns the bytes it touched.
std::size_t touched_by(std::int32_t depth)
{
	number = depth;
	std::size_t touched = 0;
	int const error = run_factorial_on_new_stack(
	        static_cast<std::size_t>(depth) * 256 + (std::size_t{1} << 20),
	        &touched);
	EXPECT_EQ(error, 0);
	EXPECT_EQ(number, 0);
	return touched;
}

TEST(recursion_stack, each_level_costs_the_same_bounded_amount)
{
	std::size_t const one = touched_by(1'000'000);
	std::size_t const two = touched_by(2'000'000);
	double const per_level = static_cast<double>(two - one) / 1'000'000.0;
	// Were a level larger than the bound, a deep input would be given a
	// stack too small for it and end on the guard.
	EXPECT_LE(per_level, static_cast<double>(recursion_level_bytes));
	// A level needs at least its saved value: less would mean that the
	// recursion had been turned into a loop.
	EXPECT_GE(per_level, 4.0);
	// Twice the depth, twice the memory: nothing else grows with it.
	EXPECT_NEAR(static_cast<double>(two), 2.0 * static_cast<double>(one),
	            0.01 * static_cast<double>(one));
}

TEST(recursion_stack, shallow_and_deep_inputs_give_the_same_results)
{
	struct {
		std::int32_t before;
		std::int32_t after;
	} const cases[] = {{-5, 1},   {0, 1},    {13, 1932053504},
	                   {1000, 0}, {1001, 0}, {3'000'000, 0}};
	for (auto const &c : cases) {
		number = c.before;
		recursion_result const run = run_factorial();
		EXPECT_EQ(run.status, recursion_status::done) << c.before;
		EXPECT_EQ(number, c.after) << c.before;
	}
}

TEST(recursion_stack, a_region_the_system_refuses_is_reported_not_run)
{
	// More than the whole address space: the mapping cannot succeed, and
	// the recursion must not start on a stack it does not have.
	number = 5;
	EXPECT_NE(run_factorial_on_new_stack(std::size_t{1} << 60U, nullptr),
	          0);
	EXPECT_EQ(number, 5);
}

TEST(recursion_stack_death, an_undersized_stack_ends_on_the_guard)
{
	// Two huge pages cannot hold ten million levels in any build.
	EXPECT_EXIT(
	        {
		        number = 10'000'000;
		        run_factorial_on_new_stack(1, nullptr);
	        },
	        testing::ExitedWithCode(1),
	        "factorial: the recursion ran out of its stack");
}

} // namespace
