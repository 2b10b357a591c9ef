// Whether the unit tests run under a user-mode emulator, which ctest says.
#pragma once

#include <cstdlib>
#include <cstring>

// Read at run time, so that the binary that skips under qemu-user runs the
// same rows on a real kernel.
inline bool under_emulator()
{
	char const *const value = std::getenv("FACTORIAL_EMULATED");
	return value != nullptr && std::strcmp(value, "1") == 0;
}
