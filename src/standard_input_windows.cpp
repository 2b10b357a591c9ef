// Standard input on Windows: the C library opens it in text mode, which
// drops every carriage return before a line feed and ends the input at a
// Ctrl-Z.  The seek that gives back what follows the number then lands
// where the offsets of those dropped bytes say, not after the number, so
// the next reader of a file would lose or repeat input.  In binary mode the
// reader sees the bytes as they are; it takes a carriage return for white
// space, and a Ctrl-Z, neither a digit nor white space, ends the number.
#include "standard_input.hpp"

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>

void prepare_input()
{
	// -1 when descriptor 0 is closed, -2 when it has no handle at all,
	// as when a program runs without a console: then there is nothing to
	// read and nothing whose mode to set.
	intptr_t const handle = _get_osfhandle(0);
	if (handle == -1 || handle == -2) {
		return;
	}
	_setmode(_fileno(stdin), _O_BINARY);
}
