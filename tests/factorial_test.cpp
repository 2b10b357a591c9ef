// Unit tables for factorial(): the wrap boundaries, the base case and depth.
#include "factorial.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct factorial_case {
	std::int32_t before;
	std::int32_t after;
};

class factorial_table : public testing::TestWithParam<factorial_case> {};

TEST_P(factorial_table, leaves_the_result_in_number)
{
	number = GetParam().before;
	factorial();
	EXPECT_EQ(number, GetParam().after);
}

constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
        boundaries, factorial_table,
        testing::Values(
                // Everything below 2 is the base case.
                factorial_case{1, 1}, factorial_case{0, 1},
                factorial_case{-1, 1}, factorial_case{int_min, 1},
                factorial_case{2, 2}, factorial_case{3, 6},
                factorial_case{5, 120}, factorial_case{10, 3628800},
                // 12! is the last exact result, 13! the first wrap.
                factorial_case{12, 479001600}, factorial_case{13, 1932053504},
                factorial_case{14, 1278945280}, factorial_case{16, 2004189184},
                factorial_case{17, -288522240}, factorial_case{20, -2102132736},
                factorial_case{32, int_min}, factorial_case{33, int_min},
                // From 34 on the product holds the factor 2^32.
                factorial_case{34, 0}, factorial_case{35, 0},
                factorial_case{50000, 0}));

// An independent reference: the product taken iteratively modulo 2^32.
TEST(factorial, matches_the_product_modulo_2_to_the_32)
{
	std::uint32_t expected = 1;
	for (std::int32_t n = 1; n <= 2000; ++n) {
		expected *= static_cast<std::uint32_t>(n);
		number = n;
		factorial();
		ASSERT_EQ(number, static_cast<std::int32_t>(expected))
		        << "n=" << n;
	}
}

} // namespace
