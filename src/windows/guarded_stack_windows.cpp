// Guarded stacks on Windows: a fiber with a stack of the reserve asked for,
// and a vectored exception handler that turns the overflow of that stack
// into the report's line.
//
// The system reserves the fiber's stack without committing it and commits
// it a page at a time as the recursion reaches the guard page below what it
// has, so only what the recursion touches ever becomes memory.  Once the
// guard reaches the bottom of the reserve, the system raises a stack
// overflow on the fiber, leaving it the room that the fiber has asked to be
// kept for its handler; any other exception goes on to whoever else
// handles it.
#include "guarded_stack.hpp"

#include "stack_units.hpp"
#include "unsigned_arithmetic.hpp"

#include <errno.h>
#include <stdint.h>

#include <windows.h>

namespace {

// Kept free at the bottom of the stack for the handler of the overflow:
// the system's exception frames, the handler's line and the call that
// writes it.  The system takes it out of the reserve.
constexpr ULONG handler_room = ULONG{64} << 10U;
// Below that, the pages that the system never commits, so that a frame
// that runs past the end of the stack faults; with the rest of an
// allocation unit, since a reserve is made in those.
constexpr uint64_t guard_bytes = uint64_t{64} << 10U;

uint64_t allocation_unit()
{
	SYSTEM_INFO info{};
	GetSystemInfo(&info);
	return info.dwAllocationGranularity != 0 ? info.dwAllocationGranularity
	                                         : uint64_t{64} << 10U;
}

// Wine gives no fiber a stack of less than this, whatever it asks for.
constexpr uint64_t least_reserve = uint64_t{1} << 20U;

// The reserve that gives a fiber usable bytes of stack, in allocation units
// of sizes.page.
uint64_t reserve_of(uint64_t usable, page_sizes sizes)
{
	uint64_t const reserve =
	        round_up(usable + handler_room + guard_bytes, sizes.page);
	return reserve > least_reserve ? reserve : least_reserve;
}

// Reserves the address space of usable bytes of stack and gives it back;
// false when the address space has no room for it.
bool reserve_fits(uint64_t usable, page_sizes sizes)
{
	uint64_t const span = reserve_of(usable, sizes);
	if (span > SIZE_MAX) {
		return false;
	}
	void *const region = VirtualAlloc(nullptr, static_cast<SIZE_T>(span),
	                                  MEM_RESERVE, PAGE_NOACCESS);
	if (region == nullptr) {
		return false;
	}
	VirtualFree(region, 0, MEM_RELEASE);
	return true;
}

// The errno that a system error code comes closest to: whatever says that
// there is not enough memory or address space is ENOMEM, which alone makes
// the caller try a smaller stack; any other reason is a refusal at once.
int errno_of(DWORD code)
{
	switch (code) {
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
	case ERROR_COMMITMENT_LIMIT:
	case ERROR_NO_SYSTEM_RESOURCES:
	case ERROR_NOT_ENOUGH_QUOTA:
	case ERROR_PAGEFILE_QUOTA:
	case ERROR_COMMITMENT_MINIMUM:
		return ENOMEM;
	case ERROR_ACCESS_DENIED:
		return EACCES;
	case ERROR_CALL_NOT_IMPLEMENTED:
	case ERROR_NOT_SUPPORTED:
		return ENOSYS;
	default:
		return EINVAL;
	}
}

// What the handler and the fiber need to know about the run in progress.
// The handler runs on the thread whose fiber overflowed, so it reads what
// that thread wrote before it switched.
struct guarded_run {
	void *caller; // the fiber that run_on_guarded_stack switched from
	stack_growth const *growth;
	uint64_t usable;
	void (*entry)();
	ULONG_PTR stack_low;  // the fiber's stack while the recursion runs
	ULONG_PTR stack_high; // on it, else both 0
	int error;            // errno of what kept entry() from running
	bool entry_done;      // entry() returned
};

// The run in progress, static: the exception handler is given nothing else.
guarded_run &run_in_progress()
{
	static guarded_run run;
	return run;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS *info)
{
	// Only an overflow of the recursion's own stack is ours: the stack
	// that the exception is raised on, the current one, is the fiber's.
	if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
		return EXCEPTION_CONTINUE_SEARCH;
	}
	guarded_run const &run = run_in_progress();
	ULONG_PTR low = 0;
	ULONG_PTR high = 0;
	GetCurrentThreadStackLimits(&low, &high);
	if (run.stack_high == 0 || low != run.stack_low ||
	    high != run.stack_high) {
		return EXCEPTION_CONTINUE_SEARCH;
	}
	run.growth->stop(stack_end::guard, run.usable, 0);
	// At once, on what little stack there is: no handler of the C
	// library's exit has anything to do, since nothing has been written
	// to standard output.
	TerminateProcess(GetCurrentProcess(), 1);
	ExitProcess(1);
}

VOID CALLBACK fiber_main(void *parameter)
{
	guarded_run &run = *static_cast<guarded_run *>(parameter);
	// The guarantee is the fiber's own and holds for its stack alone.
	ULONG room = handler_room;
	if (SetThreadStackGuarantee(&room) == 0) {
		run.error = errno_of(GetLastError());
	} else {
		GetCurrentThreadStackLimits(&run.stack_low, &run.stack_high);
		run.entry();
		run.stack_low = 0;
		run.stack_high = 0;
		run.entry_done = true;
	}
	// A fiber that returned would end the thread, so it switches back.
	SwitchToFiber(run.caller);
}

} // namespace

uint64_t ordinary_stack_bytes()
{
	ULONG_PTR low = 0;
	ULONG_PTR high = 0;
	GetCurrentThreadStackLimits(&low, &high);
	return high > low ? high - low : 0;
}

uint64_t guarded_stack_overhead(uint64_t usable, page_sizes sizes)
{
	return reserve_of(usable, sizes) - usable;
}

bool guarded_stack_fits(uint64_t usable, page_sizes sizes)
{
	return reserve_fits(usable, sizes);
}

page_sizes system_page_sizes()
{
	// Stacks are reserved in allocation units; huge pages need a
	// privilege that no user has by default, and stay as they were.
	return {allocation_unit(), uint64_t{2} << 20U};
}

// The system commits the stack itself as it grows, so first has no use.
int run_on_guarded_stack(uint64_t usable, uint64_t /*first*/, page_sizes sizes,
                         stack_growth const *growth, void (*entry)())
{
	uint64_t const reserve = reserve_of(usable, sizes);
	if (reserve > SIZE_MAX) {
		return no_room_for_stack;
	}
	// The thread becomes a fiber so that it can switch to another; a
	// thread that is one already switches from the fiber it runs.
	bool converted = true;
	void *caller = ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
	if (caller == nullptr) {
		DWORD const code = GetLastError();
		if (code != ERROR_ALREADY_FIBER) {
			return errno_of(code);
		}
		// g++ 12 takes the read of the thread's own block at a fixed
		// offset for an access out of bounds, a false warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
		caller = GetCurrentFiber();
#pragma GCC diagnostic pop
		converted = false;
	}
	// The executable's default commit at first; the rest as the
	// recursion reaches it.
	guarded_run &run = run_in_progress();
	void *const fiber =
	        CreateFiberEx(0, static_cast<SIZE_T>(reserve),
	                      FIBER_FLAG_FLOAT_SWITCH, fiber_main, &run);
	int error = 0;
	if (fiber == nullptr) {
		// The system may call a size too large to reserve an invalid
		// parameter; it is still a want of address space.
		DWORD const code = GetLastError();
		error = reserve_fits(usable, sizes) ? errno_of(code)
		                                    : no_room_for_stack;
	}
	// The handler's entry is the one thing that its registration
	// allocates, which sets no error code: a failure without one is a
	// want of memory, and one with a code has that code's reason, which
	// a smaller stack would not change.
	void *handler = nullptr;
	if (fiber != nullptr) {
		SetLastError(ERROR_SUCCESS);
		handler = AddVectoredExceptionHandler(1, on_exception);
		if (handler == nullptr) {
			DWORD const code = GetLastError();
			error = code == ERROR_SUCCESS ? ENOMEM : errno_of(code);
		}
	}
	if (error == 0) {
		run.caller = caller;
		run.growth = growth;
		run.usable = usable;
		run.entry = entry;
		run.error = 0;
		run.entry_done = false;
		run.stack_low = 0;
		run.stack_high = 0;
		SwitchToFiber(fiber);
		error = run.error;
		if (error == 0 && !run.entry_done) {
			error = EINVAL;
		}
	}
	if (handler != nullptr) {
		RemoveVectoredExceptionHandler(handler);
	}
	if (fiber != nullptr) {
		DeleteFiber(fiber);
	}
	if (converted) {
		ConvertFiberToThread();
	}
	return error;
}
