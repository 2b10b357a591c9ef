// Unit tables for factorial(): the wrap boundaries, the base case and depth.
#include "factorial.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct factorial_case {
	char const *name;
	std::int32_t before;
	std::int32_t after;
};

void PrintTo(factorial_case const &c, std::ostream *os)
{
	*os << c.name << " (" << c.before << "! = " << c.after << ")";
}

std::string case_name(testing::TestParamInfo<factorial_case> const &p)
{
	return p.param.name;
}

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
                factorial_case{"one", 1, 1}, factorial_case{"zero", 0, 1},
                factorial_case{"minus_one", -1, 1},
                factorial_case{"int_min", int_min, 1},
                factorial_case{"two", 2, 2}, factorial_case{"three", 3, 6},
                factorial_case{"five", 5, 120},
                factorial_case{"ten", 10, 3628800},
                // 12! is the last exact result, 13! the first wrap.
                factorial_case{"twelve", 12, 479001600},
                factorial_case{"thirteen", 13, 1932053504},
                factorial_case{"fourteen", 14, 1278945280},
                factorial_case{"sixteen", 16, 2004189184},
                factorial_case{"seventeen", 17, -288522240},
                factorial_case{"twenty", 20, -2102132736},
                factorial_case{"thirty_two", 32, int_min},
                factorial_case{"thirty_three", 33, int_min},
                // From 34 on the product holds the factor 2^32.
                factorial_case{"thirty_four", 34, 0},
                factorial_case{"thirty_five", 35, 0},
                factorial_case{"fifty_thousand", 50000, 0}),
        case_name);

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
