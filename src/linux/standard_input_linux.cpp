// Standard input on Linux: a stream has no text mode, so there is nothing
// to prepare, and musl's and glibc's exit seek standard input back to what
// was used.
#include "standard_input.hpp"

void prepare_input() {}

bool const exit_gives_input_back = true;
