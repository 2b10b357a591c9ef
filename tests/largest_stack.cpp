// The largest stack that the address space holds, found as the program finds
// it and then run on, compiled and linked as the program is: against its own
// C library, whose mmap() may map less than the system would.  Prints the
// stack's size in MiB, or a line on stderr and status 1.  Where a memory
// limit below the hole binds the program first, this still shows what its
// stack could be.
#include "factorial.hpp"
#include "guarded_stack.hpp"
#include "recursion_stack.hpp"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

uint64_t no_step(uint64_t /*open*/)
{
	return 0;
}

void no_stop(stack_end /*how*/, uint64_t /*bytes*/, int /*error*/) {}

void nothing() {}

constexpr stack_growth growth = {no_step, no_stop};

} // namespace

int main()
{
	// Four bytes a level, the least, need more than any hole of 4 GiB
	// of address space; the budget holds them, so what is short is the
	// address space, and the search finds the largest hole.
	number = 1'100'000'000;
	recursion_result const run = run_factorial_within(
	        {uint64_t{8} << 30U, memory_limit::free_memory, ""});
	if (run.status != recursion_status::too_deep ||
	    run.shortage.limit != memory_limit::address_space) {
		fprintf(stderr, "largest_stack: the run was not turned down "
		                "for want of address space\n");
		return 1;
	}
	uint64_t const size = run.shortage.available;
	int const error =
	        run_on_guarded_stack(size, uint64_t{64} << 10U,
	                             system_page_sizes(), &growth, nothing);
	if (error != 0) {
		fprintf(stderr, "largest_stack: no run on %llu bytes: %s\n",
		        static_cast<unsigned long long>(size),
		        error == no_room_for_stack ? "no room"
		                                   : strerror(error));
		return 1;
	}
	printf("%llu\n", static_cast<unsigned long long>(size >> 20U));
	return 0;
}
