// The "%d" reader, with a defined result for every input.
#include "integer_reader.hpp"

#include <stdint.h>
#include <stdio.h>

namespace {

bool is_space(int c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	       c == '\r';
}

bool is_digit(int c)
{
	return c >= '0' && c <= '9';
}

read_result fail(FILE *in)
{
	return {ferror(in) != 0 ? read_status::read_error
	                        : read_status::no_integer,
	        0};
}

} // namespace

read_result read_integer(FILE *in)
{
	int c = getc(in);
	while (is_space(c)) {
		c = getc(in);
	}
	bool const negative = c == '-';
	if (c == '-' || c == '+') {
		c = getc(in);
	}
	if (!is_digit(c)) {
		if (c != EOF) {
			ungetc(c, in);
		}
		return fail(in);
	}

	// The magnitude stops growing at 2^31, the largest one that any
	// result needs, so that any number of digits can follow.
	constexpr uint32_t limit = uint32_t{1} << 31U;
	uint32_t magnitude = 0;
	while (is_digit(c)) {
		auto const digit = static_cast<uint32_t>(c - '0');
		if (magnitude <= (limit - digit) / 10U) {
			magnitude = magnitude * 10U + digit;
		} else {
			magnitude = limit;
		}
		c = getc(in);
	}
	if (c != EOF) {
		ungetc(c, in);
	} else if (ferror(in) != 0) {
		return {read_status::read_error, 0};
	}

	if (negative) {
		// -2^31 fits; every smaller magnitude negates without overflow.
		return {read_status::ok,
		        magnitude == limit ? INT32_MIN
		                           : -static_cast<int32_t>(magnitude)};
	}
	return {read_status::ok, magnitude >= limit
	                                 ? INT32_MAX
	                                 : static_cast<int32_t>(magnitude)};
}
