// How a platform writes the program's error lines to standard error.
#pragma once

#include <stddef.h>

// The platform's line end, which ends every error line.
// clang-tidy takes this declaration for a dynamic initialisation; the
// definitions are constant ones.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern char const error_line_end[];

// Writes the length bytes at text to standard error, going on after a short
// write; a failed write is dropped, as there is nowhere left to say so.
// Safe in a signal or exception handler.
void write_standard_error(char const *text, size_t length);
