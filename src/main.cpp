// The console exchange: one integer in, its factorial out.
#include "factorial.hpp"
#include "integer_reader.hpp"

#include <cerrno>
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
	factorial();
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
		report_errno("write error", write_error != 0 ? write_error : EIO);
		return EXIT_FAILURE;
	}
	return EXIT_SUCCESS;
}
