// Unit checks for the Windows guarded stack: the fiber, what a level costs
// on it, the largest reserve, a refusal, and exceptions that are not ours.
#include "factorial.hpp"
#include "guarded_stack.hpp"
#include "recursion_stack.hpp"
#include "stack_touched.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include <windows.h>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20U;

// A run that ends before entry() returns is a failure of these tests.
std::uint64_t no_step(std::uint64_t /*open*/)
{
	return 0;
}

void no_stop(stack_end /*how*/, std::uint64_t /*bytes*/, int /*error*/) {}

stack_growth const no_growth = {no_step, no_stop};

// The stack that entry() last ran on, and how much of its top the
// recursion had written once it had come back.
ULONG_PTR seen_low;
ULONG_PTR seen_high;
std::uint64_t seen_touched;
std::int32_t depth;

// The bytes below high that hold anything: pages of a fresh stack are zero,
// and the deepest frame holds a return address, which never is.  Only the
// committed, accessible part at the top is read, since the system commits
// a stack as it grows, though wine commits all of it at once.
std::uint64_t touched_below(ULONG_PTR low, ULONG_PTR high)
{
	// The system tells the stack's bounds as integers.
	// NOLINTNEXTLINE(performance-no-int-to-ptr)
	auto const *const bottom = reinterpret_cast<char const *>(low);
	char const *const top = bottom + (high - low);
	char const *accessible = top;
	for (char const *at = bottom; at < top;) {
		MEMORY_BASIC_INFORMATION region{};
		if (VirtualQuery(at, &region, sizeof region) == 0) {
			return 0;
		}
		bool const readable =
		        region.State == MEM_COMMIT &&
		        (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
		if (!readable) {
			accessible = top;
		} else if (accessible == top) {
			accessible = at;
		}
		at = static_cast<char const *>(region.BaseAddress) +
		     region.RegionSize;
	}
	while (accessible < top &&
	       *reinterpret_cast<std::uintptr_t const *>(accessible) == 0) {
		accessible += sizeof(std::uintptr_t);
	}
	return static_cast<std::uint64_t>(top - accessible);
}

void recurse_and_measure()
{
	GetCurrentThreadStackLimits(&seen_low, &seen_high);
	number = depth;
	factorial();
	seen_touched = touched_below(seen_low, seen_high);
}

TEST(guarded_stack, runs_on_a_fiber_of_the_reserve_asked_for)
{
	ULONG_PTR low = 0;
	ULONG_PTR high = 0;
	GetCurrentThreadStackLimits(&low, &high);
	for (std::uint64_t const usable :
	     {std::uint64_t{64} << 10U, 512 * mib}) {
		seen_low = 0;
		seen_high = 0;
		depth = 10;
		ASSERT_EQ(run_on_guarded_stack(usable, 0, system_page_sizes(),
		                               &no_growth, recurse_and_measure),
		          0);
		EXPECT_EQ(number, 3628800);
		EXPECT_NE(seen_high, high) << "ran on the caller's stack";
		// The reserve holds the usable bytes and what the stack takes
		// beside them, and no more than that.
		EXPECT_GE(seen_high - seen_low, usable);
		EXPECT_LE(seen_high - seen_low,
		          usable + guarded_stack_overhead(usable,
		                                          system_page_sizes()));
	}
	// Back on the thread as it was: its own stack, and ready for more.
	ULONG_PTR after_low = 0;
	ULONG_PTR after_high = 0;
	GetCurrentThreadStackLimits(&after_low, &after_high);
	EXPECT_EQ(after_low, low);
	EXPECT_EQ(after_high, high);
}

// Where the address space has no room, the largest hole is found by halving;
// the end-to-end rows under ulimit -v show that, as wine takes seconds to
// reserve terabytes.
TEST(guarded_stack, a_reserve_is_tried_in_the_address_space)
{
	page_sizes const sizes = system_page_sizes();
	EXPECT_TRUE(guarded_stack_fits(1024 * mib, sizes));
	EXPECT_TRUE(guarded_stack_fits(2 * mib, sizes));
	EXPECT_FALSE(guarded_stack_fits(std::uint64_t{1} << 60U, sizes));
}

TEST(guarded_stack, a_reserve_beyond_the_address_space_is_refused)
{
	// Told apart from a refusal of memory, so that the caller looks for
	// the largest stack that there is room for.
	number = 5;
	EXPECT_EQ(run_on_guarded_stack(std::uint64_t{1} << 60U, 0,
	                               system_page_sizes(), &no_growth,
	                               factorial),
	          no_room_for_stack);
	EXPECT_EQ(number, 5) << "ran entry() all the same";
}

// Exceptions that the overflow handler must leave to others: any other
// code on the fiber, and a stack overflow on another thread's stack.  This
// handler, called after the one under test, resumes them.
constexpr DWORD other_code = 0xE0000001U;
LONG volatile resumed = 0;

LONG CALLBACK resume_ours(EXCEPTION_POINTERS *info)
{
	DWORD const code = info->ExceptionRecord->ExceptionCode;
	if (code != other_code && code != EXCEPTION_STACK_OVERFLOW) {
		return EXCEPTION_CONTINUE_SEARCH;
	}
	InterlockedIncrement(&resumed);
	return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WINAPI raise_overflow(void * /*parameter*/)
{
	RaiseException(EXCEPTION_STACK_OVERFLOW, 0, 0, nullptr);
	return 0;
}

void raise_others()
{
	RaiseException(other_code, 0, 0, nullptr);
	HANDLE const thread =
	        CreateThread(nullptr, 0, raise_overflow, nullptr, 0, nullptr);
	ASSERT_NE(thread, nullptr);
	WaitForSingleObject(thread, INFINITE);
	CloseHandle(thread);
}

TEST(guarded_stack, leaves_exceptions_that_are_not_its_overflow_alone)
{
	void *const handler = AddVectoredExceptionHandler(0, resume_ours);
	ASSERT_NE(handler, nullptr);
	resumed = 0;
	// A handler that took either for its own would end the process with
	// status 1 here.
	EXPECT_EQ(run_on_guarded_stack(mib, 0, system_page_sizes(), &no_growth,
	                               raise_others),
	          0);
	RemoveVectoredExceptionHandler(handler);
	EXPECT_EQ(resumed, 2);
}

} // namespace

std::uint64_t stack_touched_by(std::int32_t levels)
{
	depth = levels;
	EXPECT_EQ(run_on_guarded_stack(64 * mib, 0, system_page_sizes(),
	                               &no_growth, recurse_and_measure),
	          0);
	EXPECT_EQ(number, 0);
	return seen_touched;
}
