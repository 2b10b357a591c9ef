// How a platform's C library treats standard input: its mode, and what its
// exit does with input that it read ahead.
#pragma once

// Puts standard input in the mode that the reader expects, bytes as they
// are, before its first read.  Nothing to do where that is the only mode.
void prepare_input();

// Whether the C library's exit gives the input that it read but the program
// did not use back to the file, with a seek, for whoever reads it next.
// clang-tidy takes this declaration for a dynamic initialisation; the
// definitions are constant ones.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern bool const exit_gives_input_back;
