// Standard input on Windows: the C library opens it in text mode, which
// drops the carriage return of each CR LF and ends the input at a Ctrl-Z.
// The seek that gives back what follows the number counts back from what
// the stream has buffered, taking each line feed there for the two bytes
// of a CR LF; on a file whose lines end in a bare line feed it lands too
// early, and the next reader takes the same number again.  In binary mode
// the reader sees the bytes as they are and the seek counts them as they
// are; the reader takes a carriage return for white space, and a Ctrl-Z,
// neither a digit nor white space, ends the number.  msvcrt's exit leaves
// what it read ahead read, so the program gives it back itself.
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

bool const exit_gives_input_back = false;
