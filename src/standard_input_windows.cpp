// Windows: msvcrt's exit leaves what it read ahead read.
#include "standard_input.hpp"

bool const exit_gives_input_back = false;
