// The units that a deep stack is reserved, aligned, guarded and opened in,
// from the sizes of the system's pages.
#pragma once

#include <stdint.h>

// The system's page and its huge page, read when the program runs: 4, 16
// or 64 KiB pages with 2, 32 or 512 MiB huge pages on the machines that we
// know.  huge is 0 where the system offers no transparent huge pages.
struct page_sizes {
	uint64_t page;
	uint64_t huge;
};

// The least unit: 64 KiB, which every platform can map and which holds
// any frame of ours, or the page where that is larger.
constexpr uint64_t small_stack_unit(page_sizes sizes)
{
	uint64_t const least = uint64_t{64} << 10U;
	return sizes.page > least ? sizes.page : least;
}

// From this size on a stack starts on a huge page and is sized in them,
// which makes a deep recursion several times faster; below it the huge
// page that the alignment costs would weigh more than it saves.  Thirty-two
// of them: 64 MiB with 2 MiB huge pages.
constexpr uint64_t huge_stack_from(page_sizes sizes)
{
	return sizes.huge > small_stack_unit(sizes) &&
	                       sizes.huge <= UINT64_MAX / 32
	               ? sizes.huge * 32
	               : UINT64_MAX;
}

// The unit of a stack of bytes.
constexpr uint64_t stack_unit(uint64_t bytes, page_sizes sizes)
{
	return bytes >= huge_stack_from(sizes) ? sizes.huge
	                                       : small_stack_unit(sizes);
}

// Below the stack and never accessible: a frame that runs past the end of
// the stack lands here and faults.  Far larger than any frame of ours, and
// whole pages.
constexpr uint64_t stack_guard_bytes(page_sizes sizes)
{
	return small_stack_unit(sizes);
}
