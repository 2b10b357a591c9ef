// Standard input on Linux: a stream has no text mode, so there is nothing
// to prepare.
#include "standard_input.hpp"

void prepare_input() {}
