// Linux: musl's and glibc's exit seek standard input back to what was used.
#include "standard_input.hpp"

bool const exit_gives_input_back = true;
