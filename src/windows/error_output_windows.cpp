// Error lines on Windows: a carriage return and line feed, written with
// WriteFile to the standard error handle.
//
// The C library's standard error is in text mode and would turn the line
// feed of "\r\n" into another "\r\n"; the handle takes the bytes as they are,
// and WriteFile needs nothing that an exception handler on a spent stack
// cannot give it.
#include "error_output.hpp"

#include <stddef.h>

#include <windows.h>

char const error_line_end[] = "\r\n";

void write_standard_error(char const *text, size_t length)
{
	HANDLE const handle = GetStdHandle(STD_ERROR_HANDLE);
	if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
		return;
	}
	while (length > 0) {
		// One call takes at most a DWORD's worth; a line is far less.
		DWORD const chunk = length > 0x40000000U
		                            ? DWORD{0x40000000U}
		                            : static_cast<DWORD>(length);
		DWORD written = 0;
		if (WriteFile(handle, text, chunk, &written, nullptr) == 0 ||
		    written == 0) {
			break;
		}
		text += written;
		length -= written;
	}
}
