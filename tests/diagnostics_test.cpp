// Unit tables for the amounts of memory and the limits in the error lines.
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

// The shortage line as it reaches standard error, for a limit and detail,
// its line end made \n: read back in text mode on Windows, it is already.
std::string shortage_line(memory_limit limit, char const *detail)
{
	testing::internal::CaptureStderr();
	report_shortage(60000000, estimate::about, 500 * mib, 300 * mib, limit,
	                detail);
	std::string line = testing::internal::GetCapturedStderr();
	if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
		line.erase(line.size() - 2, 1);
	}
	return line;
}

TEST(report_shortage, names_the_limit_and_shows_its_detail_safely)
{
	std::string const head =
	        "factorial: 60000000 needs about 500 MiB; about 300 MiB is "
	        "available";
	struct {
		memory_limit limit;
		char const *detail;
		char const *end;
	} const cases[] = {
	        {memory_limit::none, "", ""},
	        {memory_limit::free_memory, "", " (free memory)"},
	        {memory_limit::cgroup, "/job", " (cgroup /job)"},
	        {memory_limit::stack_limit, "cannot read /proc/meminfo",
	         " (stack limit: cannot read /proc/meminfo)"},
	        // A name that would rewrite the terminal's line.
	        {memory_limit::cgroup, "/\x1b[2K\rfake\a",
	         " (cgroup /\\033[2K\\rfake\\a)"},
	        {memory_limit::cgroup, "/a\tb\nc\x01\x1f\x7f\b\v\f",
	         " (cgroup /a\\tb\\nc\\001\\037\\177\\b\\v\\f)"},
	        // A backslash doubled, UTF-8 as it is.
	        {memory_limit::cgroup, "/a\\033b/caf\xc3\xa9",
	         " (cgroup /a\\\\033b/caf\xc3\xa9)"},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(shortage_line(c.limit, c.detail),
		          head + c.end + "\n");
	}
}

} // namespace
