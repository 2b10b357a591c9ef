// libFuzzer target: the "%d" reader against strtoll on the same bytes.
#include "integer_reader.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

[[noreturn]] void fail(char const *what, std::string const &input)
{
	std::fprintf(stderr, "integer_reader_fuzz: %s for %zu bytes\n", what,
	             input.size());
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data,
                                      std::size_t size)
{
	if (size == 0) {
		return 0; // fmemopen needs at least one byte
	}
	std::string input(reinterpret_cast<char const *>(data), size);
	std::FILE *const f = fmemopen(input.data(), input.size(), "r");
	if (f == nullptr) {
		return 0;
	}
	read_result const got = read_integer(f);
	long const position = std::ftell(f);
	std::fclose(f);

	// strtoll stops at the first NUL as the reader stops at any non-digit,
	// and saturates at 64 bits, far outside the 32-bit range.
	char *end = nullptr;
	errno = 0;
	long long const whole = std::strtoll(input.c_str(), &end, 10);
	bool const has_number = end != input.c_str();
	constexpr long long low = std::numeric_limits<std::int32_t>::min();
	constexpr long long high = std::numeric_limits<std::int32_t>::max();
	auto const want = static_cast<std::int32_t>(whole < low    ? low
	                                            : whole > high ? high
	                                                           : whole);

	if (has_number) {
		if (got.status != read_status::ok) {
			fail("missed a number", input);
		}
		if (got.value != want) {
			fail("read the wrong value", input);
		}
		// Everything after the number stays unread.
		if (position != end - input.c_str()) {
			fail("stopped in the wrong place", input);
		}
	} else {
		if (got.status != read_status::no_integer || got.value != 0) {
			fail("read a number where there is none", input);
		}
		// At most the white space, one sign, and the character after
		// them, which goes back, may be taken.
		std::size_t const blank =
		        std::strspn(input.c_str(), " \t\n\v\f\r");
		std::size_t const signs =
		        blank < size && (input[blank] == '+' ||
		                         input[blank] == '-')
		                ? 1
		                : 0;
		if (position < 0 ||
		    static_cast<std::size_t>(position) > blank + signs) {
			fail("read past where the number should start", input);
		}
	}
	return 0;
}
