// Unit tables for the "%d" reader: grammar, saturation and what stays unread.
#include "integer_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct reader_case {
	char const *name;
	std::string input;
	read_status status;
	std::int32_t value;
	std::string unread; // what the stream still holds afterwards
};

void PrintTo(reader_case const &c, std::ostream *os)
{
	*os << c.name;
}

struct file_closer {
	void operator()(std::FILE *f) const
	{
		std::fclose(f);
	}
};

std::string rest_of(std::FILE *f)
{
	std::string rest;
	for (int c = std::getc(f); c != EOF; c = std::getc(f)) {
		rest.push_back(static_cast<char>(c));
	}
	return rest;
}

std::string case_name(testing::TestParamInfo<reader_case> const &p)
{
	return p.param.name;
}

class reader_table : public testing::TestWithParam<reader_case> {};

TEST_P(reader_table, reads_like_percent_d_with_a_defined_result)
{
	reader_case const &c = GetParam();
	// fmemopen refuses an empty buffer, so an empty input is a null file.
	std::string buffer = c.input;
	std::unique_ptr<std::FILE, file_closer> f(
	        buffer.empty() ? std::fopen("/dev/null", "r")
	                       : fmemopen(buffer.data(), buffer.size(), "r"));
	ASSERT_NE(f, nullptr);

	read_result const r = read_integer(f.get());
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.value, c.value);
	EXPECT_EQ(rest_of(f.get()), c.unread);
}

constexpr auto ok = read_status::ok;
constexpr auto none = read_status::no_integer;
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
        grammar, reader_table,
        testing::Values(reader_case{"plain", "5\n", ok, 5, "\n"},
                        reader_case{"no_line_end", "42", ok, 42, ""},
                        reader_case{"white_space_first", " \t\n\v\f\r\n 7 x",
                                    ok, 7, " x"},
                        reader_case{"plus", "+3", ok, 3, ""},
                        reader_case{"minus", "-4\n", ok, -4, "\n"},
                        reader_case{"minus_zero", "-0", ok, 0, ""},
                        reader_case{"letters_after", "7abc\n", ok, 7, "abc\n"},
                        reader_case{"second_number", "5 6\n", ok, 5, " 6\n"},
                        reader_case{"hex_prefix", "0x10", ok, 0, "x10"},
                        reader_case{"decimal_point", "3.9", ok, 3, ".9"},
                        reader_case{"leading_zeros",
                                    std::string(1000, '0') + "12", ok, 12, ""},
                        reader_case{"empty", "", none, 0, ""},
                        reader_case{"only_space", " \n\t", none, 0, ""},
                        reader_case{"letters", "abc", none, 0, "abc"},
                        reader_case{"lone_sign", "-", none, 0, ""},
                        reader_case{"sign_then_space", "+ 5", none, 0, " 5"},
                        reader_case{"double_sign", "--5", none, 0, "-5"},
                        reader_case{"nul_byte",
                                    std::string("\0"
                                                "5",
                                                2),
                                    none, 0,
                                    std::string("\0"
                                                "5",
                                                2)},
                        reader_case{"non_ascii_digit", "\xd9\xa3", none, 0,
                                    "\xd9\xa3"}),
        case_name);

INSTANTIATE_TEST_SUITE_P(
        range, reader_table,
        testing::Values(
                reader_case{"int_max", "2147483647", ok, int_max, ""},
                reader_case{"int_min", "-2147483648", ok, int_min, ""},
                // Reading modulo 2^32 would give 5 here.
                reader_case{"above_int_max", "4294967301\n", ok, int_max, "\n"},
                reader_case{"one_above_int_max", "2147483648", ok, int_max, ""},
                reader_case{"one_below_int_min", "-2147483649", ok, int_min,
                            ""},
                reader_case{"far_below_int_min", "-99999999999999999999", ok,
                            int_min, ""},
                reader_case{"many_digits", std::string(5000, '9') + " 1", ok,
                            int_max, " 1"}),
        case_name);

// A stream that yields its text and then fails, as a disk or a terminal
// that goes away does.
ssize_t text_then_error(void *cookie, char *buffer, std::size_t size)
{
	auto *text = static_cast<char const **>(cookie);
	if (**text == '\0') {
		errno = EIO;
		return -1;
	}
	std::size_t n = 0;
	while (n < size && (*text)[n] != '\0') {
		buffer[n] = (*text)[n];
		++n;
	}
	*text += n;
	return static_cast<ssize_t>(n);
}

TEST(reader, an_error_after_the_digits_is_an_error_not_a_number)
{
	// Were the failure taken for the end of the input, "12" would read as
	// a good 12 and its factorial go out as the answer.
	for (char const *input : {"12", "  -7", "", " "}) {
		char const *rest = input;
		cookie_io_functions_t const io = {text_then_error, nullptr,
		                                  nullptr, nullptr};
		std::unique_ptr<std::FILE, file_closer> f(
		        fopencookie(&rest, "r", io));
		ASSERT_NE(f, nullptr);
		read_result const r = read_integer(f.get());
		EXPECT_EQ(r.status, read_status::read_error) << input;
		EXPECT_EQ(r.value, 0) << input;
	}
}

} // namespace
