// Unit table for the units of a deep stack on each page size we know.
#include "stack_units.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t kib = std::uint64_t{1} << 10U;
constexpr std::uint64_t mib = std::uint64_t{1} << 20U;

TEST(stack_units, follow_the_page_and_the_huge_page)
{
	struct {
		page_sizes sizes;
		std::uint64_t small;     // the unit and guard of small stacks
		std::uint64_t huge_from; // from here on, huge pages
	} const cases[] = {
	        {{4 * kib, 2 * mib}, 64 * kib, 64 * mib},
	        {{16 * kib, 32 * mib}, 64 * kib, 1024 * mib},
	        {{64 * kib, 512 * mib}, 64 * kib, 16384 * mib},
	        // No huge pages: nothing is aligned for them.
	        {{4 * kib, 0}, 64 * kib, UINT64_MAX},
	        {{64 * kib, 0}, 64 * kib, UINT64_MAX},
	        // Pages larger than the least unit set it.
	        {{256 * kib, 0}, 256 * kib, UINT64_MAX},
	};
	for (auto const &c : cases) {
		SCOPED_TRACE(c.sizes.page);
		SCOPED_TRACE(c.sizes.huge);
		EXPECT_EQ(small_stack_unit(c.sizes), c.small);
		EXPECT_EQ(stack_guard_bytes(c.sizes), c.small);
		EXPECT_EQ(huge_stack_from(c.sizes), c.huge_from);
		EXPECT_EQ(stack_unit(8 * mib, c.sizes), c.small);
		if (c.huge_from != UINT64_MAX) {
			EXPECT_EQ(stack_unit(c.huge_from - 1, c.sizes),
			          c.small);
			EXPECT_EQ(stack_unit(c.huge_from, c.sizes),
			          c.sizes.huge);
		}
		// Every unit is whole pages, and a huge unit whole huge pages.
		EXPECT_EQ(stack_unit(UINT64_MAX, c.sizes) % c.sizes.page, 0U);
	}
}

} // namespace
