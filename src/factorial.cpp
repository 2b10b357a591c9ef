// The recursive factorial: one activation per level, data only through number.
#include "factorial.hpp"

#include <stdint.h>

int32_t number = 0;

void set_one()
{
	number = 1;
}

void factorial()
{
	// Each level keeps the value it was entered with, because the deeper
	// levels overwrite number on their way down and back.
	int32_t const saved = number;
	if (saved < 2) {
		set_one();
		return;
	}
	number = saved - 1;
	factorial();
	// Signed overflow is undefined, so the product wraps in unsigned
	// arithmetic; the conversion back is modulo 2^32 since C++20.
	number = static_cast<int32_t>(static_cast<uint32_t>(number) *
	                              static_cast<uint32_t>(saved));
}
