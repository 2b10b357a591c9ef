// Unit table for the need that a recursion which spent its stack reports.
#include "overflow_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(extrapolated_need, scales_what_was_spent_to_all_levels)
{
	struct {
		std::int64_t levels;
		std::int32_t deepest; // the argument of the deepest level
		std::uint64_t usable;
		std::uint64_t need;
	} const cases[] = {
	        // A quarter of the way down: four times what was spent.
	        {1000, 750, 4000, 16000},
	        // What is spent does not divide by the levels done: the
	        // remainder scales up too, to the byte.
	        {1000, 500, 4999, 9998},
	        // Almost all the way: barely more.
	        {1000, 1, 999, 1000},
	        // Sizes far beyond 32 bits, without the product's overflow.
	        {2147483647, 1073741823, std::uint64_t{8} << 30U,
	         (std::uint64_t{16} << 30U) - 8},
	        // The run never got going, or number no longer tells: what
	        // was spent is all that can be said.
	        {1000, 1000, 4096, 4096},
	        {1000, 0, 4096, 4096},
	        {1000, -5, 4096, 4096},
	        // A need beyond 64 bits saturates.
	        {2147483647, 2147483646, UINT64_MAX / 2, UINT64_MAX},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(extrapolated_need(c.levels, c.deepest, c.usable),
		          c.need)
		        << c.levels << " levels, deepest " << c.deepest;
	}
}

} // namespace
