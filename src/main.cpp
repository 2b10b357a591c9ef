// The console exchange: one integer in, its factorial out.
#include "diagnostics.hpp"
#include "factorial.hpp"
#include "integer_reader.hpp"
#include "recursion_stack.hpp"
#include "standard_input.hpp"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Writes the result and pushes standard output all the way out, so that a
// full disk or a closed descriptor is seen here and not silently at exit.
// Returns 0, or the errno of the first call that failed.
int write_result(int32_t result)
{
	// A buffer of its own, set before the first write, spares the C
	// library the question whether standard output is a terminal: the
	// line goes out whole at the close either way.
	static char buffer[32];
	setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
	int error = 0;
	// errno is read only after a call that failed: a C library may set
	// it on the way to a success, as musl does when it asks whether
	// standard output is a terminal.  A call has failed when it says so
	// or when it leaves the stream's error flag set: Windows' printf
	// reports a write that it could not make only there, and the next
	// call, with nothing left to write, would succeed and keep errno
	// clear.
	auto const note = [&error](bool failed) {
		if ((failed || ferror(stdout) != 0) && error == 0) {
			error = errno != 0 ? errno : EIO;
		}
	};
	errno = 0;
	note(printf("%d\n", static_cast<int>(result)) < 0);
	errno = 0;
	note(fflush(stdout) != 0);
	errno = 0;
	// A closed stream has no error flag left to read.
	if (fclose(stdout) != 0 && error == 0) {
		error = errno != 0 ? errno : EIO;
	}
	return error;
}

void give_back_input()
{
	fseek(stdin, 0, SEEK_CUR);
}

} // namespace

int main()
{
	prepare_input();
	read_result const input = read_integer(stdin);
	int const read_error = errno;

	// What follows the number goes back to the file, for whoever reads
	// it next: by the C library's exit where it does that, but before a
	// deep run, which may end the process from a signal handler, where
	// it no longer does.  A seek to where the stream stands gives it
	// back on a file and leaves a pipe's buffer alone.
	if (!exit_gives_input_back) {
		give_back_input();
	}
	number = input.value;
	recursion_result const run = run_factorial(give_back_input);
	if (run.status == recursion_status::too_deep) {
		// Nothing goes to standard output: there is no result to print.
		report_shortage(run.shortage, estimate::at_least);
		return EXIT_FAILURE;
	}
	if (run.status == recursion_status::refused) {
		report_refusal(run.shortage.levels, run.shortage.needed,
		               run.error);
		return EXIT_FAILURE;
	}
	// A missing integer still prints the factorial of 0, so that a caller
	// reading a line back always gets one; the status tells it apart.
	int const write_error = write_result(number);

	// Each failure has its line: a caller must learn both that there was
	// no number and that even the 1 for it never got out.
	if (input.status == read_status::read_error) {
		report_errno("read error", read_error);
	} else if (input.status == read_status::no_integer) {
		report("no integer on standard input");
	}
	if (write_error != 0) {
		report_errno("write error", write_error);
	}
	return input.status == read_status::ok && write_error == 0
	               ? EXIT_SUCCESS
	               : EXIT_FAILURE;
}
