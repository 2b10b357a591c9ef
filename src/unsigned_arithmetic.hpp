// Rounding and saturating arithmetic on byte counts, which must never wrap.
#pragma once

#include <stdint.h>

// n rounded up to a whole number of units; n is far below UINT64_MAX.
constexpr uint64_t round_up(uint64_t n, uint64_t unit)
{
	return (n + unit - 1) / unit * unit;
}

constexpr uint64_t round_down(uint64_t n, uint64_t unit)
{
	return n / unit * unit;
}

// What is left under limit once used is taken: 0, not a wrap, when used is
// more.
constexpr uint64_t headroom(uint64_t limit, uint64_t used)
{
	return limit > used ? limit - used : 0;
}

// a + b and a * b, UINT64_MAX where they would wrap, so that a 32-bit build
// reads the same limits as a 64-bit one.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b)
{
	return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

constexpr uint64_t saturating_multiply(uint64_t a, uint64_t b)
{
	return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}
