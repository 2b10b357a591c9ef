// What the platform's C library does at exit with input that it read ahead.
#pragma once

// Whether the C library's exit gives the input that it read but the program
// did not use back to the file, with a seek, for whoever reads it next.
// clang-tidy takes this declaration for a dynamic initialisation; the
// definitions are constant ones.
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern bool const exit_gives_input_back;
