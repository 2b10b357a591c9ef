// The console exchange: one integer in, its factorial out.
#include "factorial.hpp"
#include "integer_reader.hpp"
#include "recursion_stack.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void report(char const *what)
{
	std::fprintf(stderr, "factorial: %s\n", what);
}

void report_errno(char const *what, int error)
{
	std::fprintf(stderr, "factorial: %s: %s\n", what, std::strerror(error));
}

// Writes an amount of memory the way a person reads it: "940 MiB", "20 GiB".
void format_bytes(char *out, std::size_t size, std::uint64_t bytes)
{
	static char const *const units[] = {"bytes", "KiB", "MiB", "GiB",
	                                    "TiB"};
	auto amount = static_cast<double>(bytes);
	std::size_t unit = 0;
	while (amount >= 1024.0 && unit + 1 < sizeof units / sizeof *units) {
		amount /= 1024.0;
		++unit;
	}
	std::snprintf(out, size,
	              amount < 10.0 && unit > 0 ? "%.1f %s" : "%.0f %s", amount,
	              units[unit]);
}

void report_shortage(recursion_result const &run)
{
	char needed[32];
	format_bytes(needed, sizeof needed, run.needed);
	std::fprintf(stderr,
	             "factorial: %" PRId64 " levels of recursion need about %s "
	             "of memory",
	             run.levels, needed);
	if (run.status == recursion_status::too_deep) {
		char available[32];
		format_bytes(available, sizeof available, run.available);
		std::fprintf(stderr, "; about %s is available\n", available);
	} else {
		std::fprintf(stderr, ", which the system refused: %s\n",
		             std::strerror(run.error));
	}
}

// Pushes standard output all the way out, so that a full disk or a closed
// descriptor is seen here and not silently at exit.
bool close_stdout()
{
	errno = 0;
	bool const flushed = std::fflush(stdout) == 0;
	bool const clean = std::ferror(stdout) == 0;
	bool const closed = std::fclose(stdout) == 0;
	return flushed && clean && closed;
}

} // namespace

int main()
{
	read_result const input = read_integer(stdin);
	int const read_error = errno;

	number = input.value;
	recursion_result const run = run_factorial();
	if (run.status != recursion_status::done) {
		// Nothing goes to standard output: there is no result to print.
		report_shortage(run);
		return EXIT_FAILURE;
	}
	std::printf("%d\n", static_cast<int>(number));

	// A missing integer still prints the factorial of 0, so that a caller
	// reading a line back always gets one; the status tells it apart.
	bool const written = close_stdout();
	int const write_error = errno;

	if (input.status == read_status::read_error) {
		report_errno("read error", read_error);
		return EXIT_FAILURE;
	}
	if (input.status == read_status::no_integer) {
		report("no integer on standard input");
		return EXIT_FAILURE;
	}
	if (!written) {
		report_errno("write error",
		             write_error != 0 ? write_error : EIO);
		return EXIT_FAILURE;
	}
	return EXIT_SUCCESS;
}
