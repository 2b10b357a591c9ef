// Error lines on Linux: a plain line feed, written with write(2).
#include "error_output.hpp"

#include <stddef.h>
#include <unistd.h>

char const error_line_end[] = "\n";

void write_standard_error(char const *text, size_t length)
{
	while (length > 0) {
		ssize_t const n = write(STDERR_FILENO, text, length);
		if (n <= 0) {
			break;
		}
		text += n;
		length -= static_cast<size_t>(n);
	}
}
