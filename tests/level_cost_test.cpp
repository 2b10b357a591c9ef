// What a level of the recursion costs, on each platform's own stack.
#include "recursion_stack.hpp"
#include "stack_touched.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(recursion_stack, a_level_costs_between_the_floor_and_the_bound)
{
	if (sanitized) {
		GTEST_SKIP()
		        << "the sanitizer's fake frames are not the build's";
	}
	std::uint64_t const one = stack_touched_by(1'000'000);
	std::uint64_t const two = stack_touched_by(2'000'000);
	double const per_level = static_cast<double>(two - one) / 1'000'000.0;
	RecordProperty("bytes_per_level", std::to_string(per_level));
	// Above the bound, a deep input would end on the guard with memory to
	// spare; below the floor, one that fits would be turned down.
	EXPECT_LE(per_level, static_cast<double>(recursion_level_bound));
	EXPECT_GE(per_level, static_cast<double>(recursion_level_floor));
	// Twice the depth, twice the memory: nothing else grows with it.
	EXPECT_NEAR(static_cast<double>(two), 2.0 * static_cast<double>(one),
	            0.01 * static_cast<double>(one));
}

} // namespace
