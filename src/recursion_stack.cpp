// Runs the recursion on a region of its own when the ordinary stack is too
// small.
//
// The ordinary stack is bounded by RLIMIT_STACK, which may be as small as a
// few kilobytes, while one input can ask for two billion levels.  So a deep
// recursion gets an anonymous mapping and the thread switches onto it, and
// back when factorial() returns.  How much memory a level takes is up to
// the compiler, so the mapping is not sized from a guess: it is as large as
// the memory budget allows, or as a generous bound a level, whichever is
// smaller, with an inaccessible guard below it.  A recursion that reaches
// the guard has used everything it may use, and the process ends there
// with the shortage message.  Nothing changes for a shallow recursion,
// which is almost every input.
#include "recursion_stack.hpp"

#include "diagnostics.hpp"
#include "factorial.hpp"
#include "memory_budget.hpp"
#include "stack_switch.hpp"

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define FACTORIAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FACTORIAL_ASAN 1
#endif
#endif

#ifdef FACTORIAL_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Up to this depth the recursion may stay on the ordinary stack.
constexpr int64_t shallow_levels = 1000;

constexpr uint64_t huge_page = uint64_t{2} << 20U;
// Below the region and never accessible: a frame that runs past the end of
// the region lands here and faults.
constexpr uint64_t guard_bytes = huge_page;
// At the top of the region, above the outermost level: the frames of the
// entry and of the switch, and the sanitizer's own calls there.
constexpr uint64_t entry_bytes = uint64_t{64} << 10U;

// What the fault handler needs to know about the run in progress.
struct {
	uintptr_t guard_low;
	uintptr_t guard_high;
	int64_t levels;
	uint64_t usable;    // bytes of the region below its top
	uint64_t available; // what the message says there was: usable
	bool capped;        // the region is smaller than the frames could need
	struct sigaction previous;
} run;

bool entered = false;

#ifdef FACTORIAL_ASAN
void const *caller_stack_bottom = nullptr;
size_t caller_stack_size = 0;
#endif

constexpr uint64_t round_up(uint64_t n, uint64_t unit)
{
	return (n + unit - 1) / unit * unit;
}

constexpr uint64_t round_down(uint64_t n, uint64_t unit)
{
	return n / unit * unit;
}

// The memory a run that reached the guard would have needed in all: the
// bytes it used, scaled from the levels it got through to all of them.
uint64_t extrapolated_need()
{
	// The deepest level reached stored its argument in number last.
	int64_t const left = __atomic_load_n(&number, __ATOMIC_RELAXED);
	int64_t const done = run.levels - left;
	if (left < 1 || done < 1) {
		return run.usable;
	}
	auto const d = static_cast<uint64_t>(done);
	auto const l = static_cast<uint64_t>(run.levels);
	uint64_t const per_level = run.usable / d;
	if (per_level > UINT64_MAX / l) {
		return UINT64_MAX;
	}
	return per_level * l + run.usable % d * l / d;
}

void on_segv(int signo, siginfo_t *info, void * /*context*/)
{
	auto const at = reinterpret_cast<uintptr_t>(info->si_addr);
	// Only the kernel reports a fault; a process that sends the signal
	// leaves a code of 0 or less.
	bool const fault = info->si_code > 0;
	if (fault && at >= run.guard_low && at < run.guard_high) {
		if (run.capped) {
			report_shortage(run.levels, estimate::about,
			                extrapolated_need(), run.available);
		} else {
			report("the recursion ran out of its stack");
		}
		_exit(1);
	}
	// Not an overflow of ours: what would have happened without this
	// handler happens now.  A fault repeats when the handler returns; a
	// signal sent by a process does not, so it is sent again, to be
	// delivered once the handler has returned.
	if (fault || run.previous.sa_handler != SIG_IGN) {
		sigaction(signo, &run.previous, nullptr);
		if (!fault) {
			raise(signo);
		}
	}
}

// A stack overflow cannot run its handler on the stack that overflowed.
alignas(16) unsigned char signal_stack[64 * 1024];

// Turns a fault in the guard into the shortage message while it lives.
class overflow_watch {
public:
	overflow_watch()
	{
		// A mask inherited from the parent must not turn the fault
		// into a silent death.
		sigset_t segv;
		sigemptyset(&segv);
		sigaddset(&segv, SIGSEGV);
		if (sigprocmask(SIG_UNBLOCK, &segv, &old_mask_) != 0) {
			error_ = errno;
			return;
		}
		unblocked_ = sigismember(&old_mask_, SIGSEGV) == 1;

		stack_t alternate{};
		alternate.ss_sp = signal_stack;
		alternate.ss_size = sizeof signal_stack;
		if (sigaltstack(&alternate, &old_stack_) != 0) {
			error_ = errno;
			return;
		}
		stack_set_ = true;

		struct sigaction action {};
		action.sa_sigaction = on_segv;
		action.sa_flags = SA_ONSTACK | SA_SIGINFO;
		sigemptyset(&action.sa_mask);
		if (sigaction(SIGSEGV, &action, &run.previous) != 0) {
			error_ = errno;
			return;
		}
		handler_set_ = true;
	}

	// Once the guard is unmapped its addresses may be reused, so a fault
	// there is no longer an overflow of ours.
	~overflow_watch()
	{
		if (handler_set_) {
			sigaction(SIGSEGV, &run.previous, nullptr);
		}
		if (stack_set_) {
			sigaltstack(&old_stack_, nullptr);
		}
		if (unblocked_) {
			sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
		}
	}

	overflow_watch(overflow_watch const &) = delete;
	overflow_watch &operator=(overflow_watch const &) = delete;
	overflow_watch(overflow_watch &&) = delete;
	overflow_watch &operator=(overflow_watch &&) = delete;

	// 0 once the watch is in place, or the errno of what failed.
	int error() const
	{
		return error_;
	}

private:
	sigset_t old_mask_{};
	stack_t old_stack_{};
	int error_ = 0;
	bool unblocked_ = false;
	bool stack_set_ = false;
	bool handler_set_ = false;
};

void deep_entry()
{
#ifdef FACTORIAL_ASAN
	__sanitizer_finish_switch_fiber(nullptr, &caller_stack_bottom,
	                                &caller_stack_size);
#endif
	factorial();
	entered = true;
#ifdef FACTORIAL_ASAN
	__sanitizer_start_switch_fiber(nullptr, caller_stack_bottom,
	                               caller_stack_size);
#endif
}

// The address space that usable bytes of stack take: the guard below them,
// and one huge page more, so that an aligned start can be cut out of it.
uint64_t span_of(uint64_t usable)
{
	return guard_bytes + usable + huge_page;
}

// Reserves the span of usable bytes of stack, without commitment: only what
// the recursion touches ever becomes memory.  Null with errno set when the
// address space has no room for it.
void *reserve(uint64_t usable)
{
	uint64_t const span = span_of(usable);
	if (span > SIZE_MAX) {
		errno = ENOMEM;
		return nullptr;
	}
	void *const mapping =
	        mmap(nullptr, static_cast<size_t>(span), PROT_NONE,
	             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return mapping == MAP_FAILED ? nullptr : mapping;
}

// The largest stack of at most usable bytes whose span the address space
// can hold, or 0.
uint64_t largest_reservation(uint64_t usable)
{
	for (; usable >= huge_page;
	     usable = round_down(usable / 4 * 3, huge_page)) {
		void *const mapping = reserve(usable);
		if (mapping != nullptr) {
			munmap(mapping, static_cast<size_t>(span_of(usable)));
			return usable;
		}
	}
	return 0;
}

// Cuts an aligned guard and usable bytes of stack above it out of a
// reservation and makes the stack accessible; returns the guard's start, or
// null with errno set, the reservation then given back.
unsigned char *make_stack(void *mapping, uint64_t usable)
{
	auto *const base = static_cast<unsigned char *>(mapping);
	auto const start = reinterpret_cast<uintptr_t>(mapping);
	auto const head =
	        static_cast<size_t>(round_up(start, huge_page) - start);
	auto const tail = static_cast<size_t>(huge_page) - head;
	unsigned char *const guard = base + head;
	unsigned char *const low = guard + guard_bytes;
	if (head > 0) {
		munmap(base, head);
	}
	if (tail > 0) {
		munmap(low + usable, tail);
	}
	if (mprotect(low, static_cast<size_t>(usable),
	             PROT_READ | PROT_WRITE) != 0) {
		int const error = errno;
		munmap(guard, static_cast<size_t>(guard_bytes + usable));
		errno = error;
		return nullptr;
	}
	// Huge pages make the recursion several times faster; a kernel that
	// offers none simply says no.
	madvise(low, static_cast<size_t>(usable), MADV_HUGEPAGE);
	return guard;
}

// Whether the ordinary stack may grow far enough for levels of recursion:
// to four times what they could take in any build, the rest being for
// the arguments, the environment and the C library.  Under a smaller limit,
// as small as a process can start with, the recursion goes to a stack of
// its own.
bool fits_ordinary_stack(int64_t levels)
{
	struct rlimit limit {};
	return getrlimit(RLIMIT_STACK, &limit) == 0 &&
	       (limit.rlim_cur == RLIM_INFINITY ||
	        static_cast<uint64_t>(levels) * recursion_level_bound <=
	                limit.rlim_cur / 4);
}

} // namespace

recursion_result run_factorial_within(uint64_t budget)
{
	int64_t const levels = number < 1 ? 1 : number;
	auto const count = static_cast<uint64_t>(levels);
	recursion_result result{recursion_status::done, levels,
	                        count * recursion_level_floor + entry_bytes,
	                        budget, 0};

	// Page tables and the rounding to huge pages come out of the budget
	// too, so the region stays a little below it.
	uint64_t const margin = (uint64_t{4} << 20U) + budget / 256;
	uint64_t const room =
	        budget > margin ? round_down(budget - margin, huge_page) : 0;
	if (result.needed > room) {
		result.status = recursion_status::too_deep;
		result.available = room;
		return result;
	}
	uint64_t const want = round_up(
	        count * recursion_level_bound + entry_bytes, huge_page);
	run.levels = levels;
	run.capped = room < want;
	run.usable = run.capped ? room : want;

	// Where the address space has no hole as large as the budget, as on a
	// 32-bit system, or the system will not commit as much as it said was
	// free, a smaller stack will do, as long as the smallest frames fit.
	unsigned char *guard = nullptr;
	for (;;) {
		void *const mapping = reserve(run.usable);
		if (mapping != nullptr) {
			guard = make_stack(mapping, run.usable);
			if (guard != nullptr) {
				break;
			}
		}
		uint64_t const smaller =
		        round_down(run.usable / 4 * 3, huge_page);
		if (errno != ENOMEM ||
		    (smaller < result.needed && mapping != nullptr)) {
			result.status = recursion_status::refused;
			result.error = errno;
			return result;
		}
		if (smaller < result.needed) {
			// What is short is the address space.
			result.status = recursion_status::too_deep;
			result.available = largest_reservation(smaller);
			return result;
		}
		run.usable = smaller;
		run.capped = true;
	}
	run.available = run.usable;
	unsigned char *const low = guard + guard_bytes;
	auto const usable = static_cast<size_t>(run.usable);
	run.guard_low = reinterpret_cast<uintptr_t>(guard);
	run.guard_high = reinterpret_cast<uintptr_t>(low);

	{
		overflow_watch const watch;
		if (watch.error() != 0) {
			result.status = recursion_status::refused;
			result.error = watch.error();
		} else {
#ifdef FACTORIAL_ASAN
			void *fake_stack = nullptr;
			__sanitizer_start_switch_fiber(&fake_stack, low,
			                               usable);
#endif
			entered = false;
			bool const switched =
			        run_on_stack(low, usable, deep_entry);
#ifdef FACTORIAL_ASAN
			__sanitizer_finish_switch_fiber(fake_stack, nullptr,
			                                nullptr);
#endif
			if (!switched || !entered) {
				result.status = recursion_status::refused;
				result.error = switched ? EINVAL : errno;
			}
		}
	}
	munmap(guard, static_cast<size_t>(guard_bytes) + usable);
	run.guard_low = 0;
	run.guard_high = 0;
	return result;
}

recursion_result run_factorial()
{
	int64_t const levels = number < 1 ? 1 : number;
	if (levels <= shallow_levels && fits_ordinary_stack(levels)) {
		factorial();
		return {recursion_status::done, levels, 0, 0, 0};
	}
	return run_factorial_within(memory_budget());
}
