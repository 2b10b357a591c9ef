// Unit table for the amounts of memory in the error lines.
#include "diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct amount_case {
	std::uint64_t bytes;
	rounding how;
	char const *text;
};

constexpr std::uint64_t mib = std::uint64_t{1} << 20U;

TEST(format_bytes, writes_amounts_as_people_read_them)
{
	amount_case const cases[] = {
	        {0, rounding::down, "0 bytes"},
	        {1023, rounding::up, "1023 bytes"},
	        {1024, rounding::down, "1.0 KiB"},
	        {1536, rounding::up, "1.5 KiB"},
	        // Below ten in tenths, cut or raised.
	        {10 * mib - 1, rounding::down, "9.9 MiB"},
	        {10 * mib - 1, rounding::up, "10.0 MiB"},
	        // From ten on in whole units: a need just above what is
	        // available must not print as the same figure.
	        {394 * mib + mib / 2, rounding::down, "394 MiB"},
	        {394 * mib + 1, rounding::up, "395 MiB"},
	        {394 * mib, rounding::up, "394 MiB"},
	        {std::uint64_t{8} << 30U, rounding::up, "8.0 GiB"},
	        {UINT64_MAX, rounding::down, "15 EiB"},
	        {UINT64_MAX, rounding::up, "16 EiB"},
	};
	for (auto const &c : cases) {
		char text[24];
		char const *const end = format_bytes(text, c.bytes, c.how);
		EXPECT_EQ(std::string(text), c.text) << c.bytes;
		EXPECT_EQ(end, text + std::string(text).size());
	}
}

} // namespace
