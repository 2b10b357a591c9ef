// The program's error lines on standard error, each written in one piece.
#pragma once

#include "memory_budget.hpp"

#include <stdint.h>

// How sure a figure of needed memory is.
enum class estimate {
	at_least, // a floor: no build can take less
	about,    // extrapolated from a run that used up its memory
};

// "factorial: WHAT".
void report(char const *what);

// "factorial: WHAT: REASON", the reason from strerror(error).
void report_errno(char const *what, int error);

// "factorial: N needs about X; about Y is available (LIMIT)", N being the
// levels of recursion, X the memory needed ("at least" for a floor) and Y
// what is available, and LIMIT what sets Y, the limit's name followed by its
// detail.  Safe to call from a signal handler.
void report_shortage(memory_shortage const &shortage, estimate how);

// "factorial: N needs at least X, which the system refused: REASON".  Safe
// to call from a signal handler, as the next one is.
void report_refusal(int64_t levels, uint64_t needed, int error);

// "factorial: N needs a signal stack of X, which the system refused:
// REASON": the stack that the handler of the recursion's faults runs on.
void report_signal_stack_refusal(int64_t levels, uint64_t bytes, int error);

// "factorial: N needs its fault handler, which the system refused: REASON":
// the system would not install the handler or unblock its signal.
void report_handler_refusal(int64_t levels, int error);

// Which way an amount that falls between two figures goes: a need up and
// what is available down, so that a need above what is available never
// prints as the same.
enum class rounding { down, up };

// Writes an amount of memory the way a person reads it, "956 MiB" or
// "8.0 GiB", into out (at least 16 bytes) and returns its end.
char *format_bytes(char *out, uint64_t bytes, rounding how);
