// A reader for one decimal integer with the grammar of scanf's "%d".
#pragma once

#include <stdint.h>
#include <stdio.h>

enum class read_status {
	ok,         // an integer was read
	no_integer, // the input holds no integer where one must start
	read_error, // the stream reported an error
};

struct read_result {
	read_status status;
	int32_t value; // 0 unless status is ok
};

// Skips C-locale white space, takes one optional sign and then one or more
// ASCII digits, and stops at the first other character, which is pushed back
// unread.  A number outside the 32-bit range reads as the nearest value that
// fits: above 2147483647 as 2147483647, below -2147483648 as -2147483648.
read_result read_integer(FILE *in);
