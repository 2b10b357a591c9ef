// A run on a guarded stack on Linux: the switch to the stack, and the
// SIGSEGV handler, on a signal stack of its own, that opens the next step.
// A fault just below what is open is the recursion reaching the end of its
// step: the handler asks the policy whether the next step may open, opens it
// and returns, and the faulting instruction runs again.  A fault inside the
// guard is the end of the whole stack; any other SIGSEGV does what it would
// have done without us.
#include "guarded_stack.hpp"

#include "stack_reservation.hpp"
#include "stack_switch/stack_switch.hpp"
#include "stack_units.hpp"
#include "unsigned_arithmetic.hpp"

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>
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

#ifndef AT_MINSIGSTKSZ
#define AT_MINSIGSTKSZ 51
#endif

namespace {

// What the overflow handler runs on: room for the kernel's signal frame,
// of which the kernel says the least, for the C library's own idea of a
// signal stack, and for the policy's decision on the next step, which
// reads the memory figures and writes one line.  A sanitized build's
// frames are several times larger.
uint64_t signal_stack_bytes(uint64_t page)
{
	uint64_t want = uint64_t{64} << 10U;
	uint64_t const least =
	        4 * static_cast<uint64_t>(getauxval(AT_MINSIGSTKSZ));
	auto const usual = static_cast<uint64_t>(SIGSTKSZ);
	want = least > want ? least : want;
	want = usual > want ? usual : want;
	return round_up(want, page);
}

struct guarded_run {
	stack_reservation stack;
	stack_growth const *growth;
	struct sigaction previous;
	// Both read and written by the handler too.
	volatile sig_atomic_t was_blocked; // SIGSEGV was blocked before
	volatile sig_atomic_t resend;      // one was sent, to be left pending
	bool entry_done;                   // entry() returned
	void (*entry)();
#ifdef FACTORIAL_ASAN
	void const *caller_stack_bottom;
	size_t caller_stack_size;
#endif
};

// The run in progress, static: the handler and the entry on the new stack
// are called with no way to be given it.
guarded_run &run_in_progress()
{
	static guarded_run run;
	return run;
}

[[noreturn]] void stop(guarded_run const &run, stack_end how, int error = 0)
{
	run.growth->stop(how, run.stack.stack_high - run.stack.open_low, error);
	_exit(1);
}

// Opens steps below what is open until the address at is accessible, or
// ends the run where the policy or the system allows no more.
void open_down_to(guarded_run &run, uintptr_t at)
{
	stack_reservation &stack = run.stack;
	while (at < stack.open_low) {
		uintptr_t const open_low = stack.open_low;
		uint64_t const step =
		        run.growth->next_step(stack.stack_high - open_low);
		if (step == 0) {
			stop(run, stack_end::no_step);
		}
		uintptr_t const room = open_low - stack.guard_high;
		uintptr_t const low =
		        step < room ? open_low - static_cast<uintptr_t>(step)
		                    : stack.guard_high;
		int const error = open_step(&stack, low);
		if (error != 0) {
			stop(run, stack_end::refused, error);
		}
	}
}

void on_segv(int signo, siginfo_t *info, void * /*context*/)
{
	int const saved_errno = errno;
	guarded_run &run = run_in_progress();
	stack_reservation const &stack = run.stack;
	auto const at = reinterpret_cast<uintptr_t>(info->si_addr);
	// Only the kernel reports a fault; a process that sends the signal
	// leaves a code of 0 or less.
	bool const fault = info->si_code > 0;
	if (fault && at >= stack.guard_low && at < stack.guard_high) {
		stop(run, stack_end::guard);
	}
	// Between the guard and what is open: the end of a step.  The kernel
	// may round the address down to its page, which is still there.  It
	// reports an access fault there, as the pages are mapped; qemu-user
	// reports some targets' as unmapped (ppc64le), and no other fault
	// can land in that part of the reservation, which is ours alone.
	if ((info->si_code == SEGV_ACCERR || info->si_code == SEGV_MAPERR) &&
	    at >= stack.guard_high && at < stack.open_low) {
		open_down_to(run, at);
		errno = saved_errno;
		return;
	}
	// Not an overflow of ours: what would have happened without this
	// handler happens now.  A fault repeats when the handler returns.  A
	// signal sent by a process does not: it stays pending until the run
	// is over where the parent had blocked it, and is sent again, to be
	// delivered once the handler has returned, where it had not.
	if (fault) {
		sigaction(signo, &run.previous, nullptr);
	} else if (run.was_blocked != 0) {
		run.resend = 1;
	} else if (run.previous.sa_handler != SIG_IGN) {
		sigaction(signo, &run.previous, nullptr);
		raise(signo);
	}
	errno = saved_errno;
}

// Turns the faults of the run's stack into steps and lines while it lives.
class overflow_watch {
public:
	overflow_watch(guarded_run &run, uint64_t signal_stack, uint64_t page)
	    : run_(run), page_(static_cast<size_t>(page)),
	      signal_stack_size_(static_cast<size_t>(signal_stack))
	{
		// A guard page below the handler's own stack, so that not even
		// the handler can run over into something else.
		void *const mapping = mmap(nullptr, page_ + signal_stack_size_,
		                           PROT_READ | PROT_WRITE,
		                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (mapping == MAP_FAILED) {
			error_ = errno;
			return;
		}
		signal_stack_ = static_cast<unsigned char *>(mapping);
		if (mprotect(signal_stack_, page_, PROT_NONE) != 0) {
			error_ = errno;
			return;
		}
		// Committed now, as the steps are: a page first touched in a
		// late step would be charged where the cgroup may be full.
		error_ = commit(&run_.stack.how, signal_stack_ + page_,
		                signal_stack_size_);
		if (error_ != 0) {
			return;
		}

		// Whether the parent had blocked the signal decides what
		// becomes of one that is sent during the run.
		sigset_t segv;
		sigemptyset(&segv);
		sigaddset(&segv, SIGSEGV);
		if (sigprocmask(SIG_BLOCK, nullptr, &old_mask_) != 0) {
			refuse_handler();
			return;
		}
		run_.was_blocked =
		        sigismember(&old_mask_, SIGSEGV) == 1 ? 1 : 0;
		run_.resend = 0;

		stack_t alternate{};
		alternate.ss_sp = signal_stack_ + page_;
		alternate.ss_size = signal_stack_size_;
		if (sigaltstack(&alternate, &old_stack_) != 0) {
			error_ = errno;
			return;
		}
		stack_set_ = true;

		struct sigaction action = {};
		action.sa_sigaction = on_segv;
		action.sa_flags = SA_ONSTACK | SA_SIGINFO;
		sigemptyset(&action.sa_mask);
		if (sigaction(SIGSEGV, &action, &run_.previous) != 0) {
			refuse_handler();
			return;
		}
		handler_set_ = true;

		// A mask inherited from the parent must not turn the fault
		// into a silent death.  Unblocked only now, so that one sent
		// before the run reaches the handler and waits again after.
		if (sigprocmask(SIG_UNBLOCK, &segv, nullptr) != 0) {
			refuse_handler();
			return;
		}
		mask_set_ = true;
	}

	// Once the guard is unmapped its addresses may be reused, so a fault
	// there is no longer an overflow of ours.
	~overflow_watch()
	{
		if (mask_set_) {
			sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
		}
		if (handler_set_) {
			sigaction(SIGSEGV, &run_.previous, nullptr);
		}
		if (stack_set_) {
			sigaltstack(&old_stack_, nullptr);
		}
		if (run_.resend != 0) {
			// Blocked again: it waits, as it would have.
			raise(SIGSEGV);
			run_.resend = 0;
		}
		if (signal_stack_ != nullptr) {
			munmap(signal_stack_, page_ + signal_stack_size_);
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

	// Whether what failed was the signal stack or the handler.
	stack_end failed() const
	{
		return failed_;
	}

private:
	void refuse_handler()
	{
		error_ = errno;
		failed_ = stack_end::no_handler;
	}

	guarded_run &run_;
	sigset_t old_mask_{};
	stack_t old_stack_{};
	unsigned char *signal_stack_ = nullptr;
	size_t page_;
	size_t signal_stack_size_;
	int error_ = 0;
	stack_end failed_ = stack_end::no_signal_stack;
	bool mask_set_ = false;
	bool stack_set_ = false;
	bool handler_set_ = false;
};

void deep_entry()
{
	guarded_run &run = run_in_progress();
#ifdef FACTORIAL_ASAN
	__sanitizer_finish_switch_fiber(nullptr, &run.caller_stack_bottom,
	                                &run.caller_stack_size);
#endif
	run.entry();
	run.entry_done = true;
#ifdef FACTORIAL_ASAN
	__sanitizer_start_switch_fiber(nullptr, run.caller_stack_bottom,
	                               run.caller_stack_size);
#endif
}

} // namespace

uint64_t guarded_stack_overhead(uint64_t usable, page_sizes sizes)
{
	return span_of(usable, sizes) - usable + sizes.page +
	       signal_stack_bytes(sizes.page);
}

int run_on_guarded_stack(uint64_t usable, uint64_t first, page_sizes sizes,
                         stack_growth const *growth, void (*entry)())
{
	guarded_run &run = run_in_progress();
	int error = reserve_stack(&run.stack, usable,
	                          first < usable ? first : usable, sizes);
	if (error != 0) {
		return error;
	}
	run.growth = growth;
	run.entry = entry;
	run.entry_done = false;
	{
		uint64_t const signal_stack = signal_stack_bytes(sizes.page);
		overflow_watch const watch(run, signal_stack, sizes.page);
		// Not the stack's own refusal: a smaller stack needs the same.
		if (watch.error() != 0) {
			growth->stop(watch.failed(), signal_stack,
			             watch.error());
			_exit(1);
		}
		auto const size = static_cast<size_t>(usable);
#ifdef FACTORIAL_ASAN
		void *fake_stack = nullptr;
		__sanitizer_start_switch_fiber(&fake_stack, run.stack.stack_low,
		                               size);
#endif
		run_on_stack(run.stack.stack_low, size, deep_entry);
#ifdef FACTORIAL_ASAN
		__sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
		error = run.entry_done ? 0 : EINVAL;
	}
	release_stack(&run.stack);
	return error;
}
