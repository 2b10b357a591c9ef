// Guarded stacks on Linux: an anonymous mapping with an inaccessible guard
// below it, opened from its top in steps, a SIGSEGV handler on an alternate
// stack, and our own switch.
//
// The stack is reserved without commitment, and only its top is made
// writable at first.  A fault just below what is open is the recursion
// reaching the end of its step: the handler asks the caller whether the
// next step may open, opens it and returns, and the faulting instruction
// runs again.  So a run asks for memory as it goes, and sees what others
// take meanwhile.  Each step is committed as soon as it is open, not when
// the recursion reaches its pages, so that what one run was granted is
// never counted as free by the checks of another.  A fault inside the
// guard is the recursion running out of its whole stack; any other
// SIGSEGV does what it would have done without us.
#include "guarded_stack.hpp"

#include "stack_switch/stack_switch.hpp"
#include "stack_units.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr uint64_t round_up(uint64_t n, uint64_t unit)
{
	return (n + unit - 1) / unit * unit;
}

// The size of a transparent huge page (sysfs-transparent_hugepage):
//	2097152
// 0 where the kernel has none or the file cannot be read: stacks are then
// neither aligned nor sized for them.
uint64_t read_huge_page_size()
{
	int const fd =
	        open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size",
	             O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		return 0;
	}
	char text[32];
	ssize_t const n = read(fd, text, sizeof text - 1);
	close(fd);
	uint64_t size = 0;
	for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
		size = size * 10 + static_cast<uint64_t>(text[i] - '0');
		if (size > (uint64_t{1} << 40U)) {
			return 0;
		}
	}
	// Only a power of two is a page size.
	return (size & (size - 1)) == 0 ? size : 0;
}

page_sizes sizes;

page_sizes const &known_sizes()
{
	if (sizes.page == 0) {
		long const page = sysconf(_SC_PAGESIZE);
		sizes.page = page > 0 ? static_cast<uint64_t>(page) : 4096;
		uint64_t const huge = read_huge_page_size();
		sizes.huge =
		        huge > sizes.page && huge % sizes.page == 0 ? huge : 0;
	}
	return sizes;
}

uint64_t page_size()
{
	return known_sizes().page;
}

uint64_t guard_bytes()
{
	return stack_guard_bytes(known_sizes());
}

// Whether a stack of usable bytes starts on a huge page.
bool aligned(uint64_t usable)
{
	return usable >= huge_stack_from(known_sizes());
}

// What the overflow handler runs on: room for the kernel's signal frame,
// of which the kernel says the least, for the C library's own idea of a
// signal stack, and for the caller's decision on the next step, which
// reads the memory figures and writes one line.  A sanitized build's
// frames are several times larger.
uint64_t signal_stack_bytes()
{
	uint64_t want = uint64_t{64} << 10U;
	uint64_t const least =
	        4 * static_cast<uint64_t>(getauxval(AT_MINSIGSTKSZ));
	auto const usual = static_cast<uint64_t>(SIGSTKSZ);
	want = least > want ? least : want;
	want = usual > want ? usual : want;
	return round_up(want, page_size());
}

// The address space that usable bytes of stack take while they are being
// set up: the guard below them and, for a large stack, one huge page more,
// so that an aligned start can be cut out of it.
uint64_t span_of(uint64_t usable)
{
	return guard_bytes() + usable +
	       (aligned(usable) ? known_sizes().huge : 0);
}

// No system has pages smaller than this; under an emulator the host's may
// be smaller than the guest's.
constexpr size_t least_page = 4096;

// How a step is committed, decided at the first commit of the process.
enum class committing { undecided, by_advice, by_writing };
committing how_to_commit = committing::undecided;

// Writes a zero in each page of bytes at start, which are fresh, so that
// nothing changes but their commitment.
void write_pages(unsigned char *start, size_t bytes)
{
	for (size_t at = 0; at < bytes; at += least_page) {
		static_cast<unsigned char volatile *>(start)[at] = 0;
	}
}

// Commits bytes at start, which are writable: the system charges them to
// this process now, so that every other process's check sees them taken.
// MADV_POPULATE_WRITE does it in one call from Linux 5.14 on.  Whether the
// kernel knows it is asked once, for no bytes: an older kernel answers
// EINVAL, a sandbox that does not offer the call may say ENOSYS or EPERM,
// and each page is then written instead.  qemu-user answers 0 to any
// advice and does nothing, which the first page, not resident after a
// commit, shows: there too the pages are written from then on.
// Once the advice is known, any error, EINVAL for a range it cannot take
// included, is a refusal.  Returns 0 or the errno of the refusal.  A
// commit that does not fit a memory cgroup is not refused but ends in a
// kill, or, with v1's OOM killer off, in ENOMEM from the advice where
// writing would wait; so only the check before it keeps a run within the
// limit.
int commit(unsigned char *start, size_t bytes)
{
	if (how_to_commit == committing::undecided) {
		how_to_commit = madvise(start, 0, MADV_POPULATE_WRITE) == 0
		                        ? committing::by_advice
		                        : committing::by_writing;
	}
	if (how_to_commit == committing::by_writing) {
		write_pages(start, bytes);
		return 0;
	}
	int result = 0;
	do {
		result = madvise(start, bytes, MADV_POPULATE_WRITE);
	} while (result != 0 && errno == EINTR);
	if (result != 0) {
		return errno;
	}
	// Every commit is looked at, not only the first: an emulator may
	// take the advice for some ranges and not for others.
	unsigned char resident = 0;
	if (mincore(start, 1, &resident) != 0 || (resident & 1U) == 0) {
		how_to_commit = committing::by_writing;
		write_pages(start, bytes);
	}
	return 0;
}

// Reserves the span of usable bytes of stack, without commitment.  Null
// with errno set when the address space has no room for it.
void *reserve(uint64_t usable)
{
	uint64_t const span = span_of(usable);
	if (span > SIZE_MAX) {
		errno = ENOMEM;
		return nullptr;
	}
	int const flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef SYS_mmap2
	// A 32-bit ABI, whose largest hole is more than half of the address
	// space: musl's mmap() refuses a length of PTRDIFF_MAX or more, and
	// the system call itself does not.  It maps the hole whole, where
	// pieces would have to be placed side by side by hand.  mmap2, as
	// i386's mmap takes its arguments in memory.
	long const address = syscall(SYS_mmap2, 0L, static_cast<long>(span),
	                             long{PROT_NONE}, long{flags}, -1L, 0L);
	if (address == -1) {
		// The kernel's EPERM where the only hole left is below
		// mmap_min_addr, which musl's mmap() makes ENOMEM too.
		if (errno == EPERM) {
			errno = ENOMEM;
		}
		return nullptr;
	}
	// NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel's address.
	return reinterpret_cast<void *>(address);
#else
	void *const mapping = mmap(nullptr, static_cast<size_t>(span),
	                           PROT_NONE, flags, -1, 0);
	return mapping == MAP_FAILED ? nullptr : mapping;
#endif
}

// Cuts an aligned guard and usable bytes of stack above it out of a
// reservation and makes the first bytes at its top accessible and
// committed; returns the guard's start, or null with errno set, the
// reservation then given back.
unsigned char *make_stack(void *mapping, uint64_t usable, uint64_t first)
{
	auto *const base = static_cast<unsigned char *>(mapping);
	uint64_t const guard_size = guard_bytes();
	size_t head = 0;
	size_t tail = 0;
	if (aligned(usable)) {
		// The stack's low end, above the guard, on a huge page.
		uint64_t const huge = known_sizes().huge;
		auto const start = reinterpret_cast<uintptr_t>(mapping);
		head = static_cast<size_t>(round_up(start + guard_size, huge) -
		                           guard_size - start);
		tail = static_cast<size_t>(huge) - head;
	}
	unsigned char *const guard = base + head;
	unsigned char *const low = guard + guard_size;
	if (head > 0) {
		munmap(base, head);
	}
	if (tail > 0) {
		munmap(low + usable, tail);
	}
	// Once on the whole stack, so that the parts that the steps split it
	// into keep the same flags and merge again.  A kernel that offers no
	// huge pages simply says no.  A stack that is not sized in huge pages
	// never gets one: where they are always on, khugepaged would collapse
	// each huge page's worth of open steps, and charge a whole huge page
	// more while it copies, 32 MiB with 16 KiB pages, which no check has
	// granted and which can push a full cgroup into a kill.
	madvise(low, static_cast<size_t>(usable),
	        aligned(usable) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
	unsigned char *const top = low + usable - first;
	int error = 0;
	if (mprotect(top, static_cast<size_t>(first), PROT_READ | PROT_WRITE) !=
	    0) {
		error = errno;
	} else {
		error = commit(top, static_cast<size_t>(first));
	}
	if (error != 0) {
		munmap(guard, static_cast<size_t>(guard_size + usable));
		errno = error;
		return nullptr;
	}
	return guard;
}

// What the fault handler needs to know about the run in progress.
struct {
	uintptr_t guard_low;
	uintptr_t guard_high; // the stack's low end
	uintptr_t stack_high;
	unsigned char *stack_low; // the same, to make pointers from
	// The low end of what is open: the handler moves it down.
	volatile uintptr_t open_low;
	stack_growth const *growth;
	struct sigaction previous;
	// Both read and written by the handler too.
	volatile sig_atomic_t was_blocked; // SIGSEGV was blocked before
	volatile sig_atomic_t resend;      // one was sent, to be left pending
	bool entry_done;                   // entry() returned
	void (*entry)();
} run;

[[noreturn]] void stop(stack_end how, int error = 0)
{
	run.growth->stop(how, run.stack_high - run.open_low, error);
	_exit(1);
}

// Opens steps below what is open until the address at is accessible, or
// ends the run where the caller or the system allows no more.
void open_down_to(uintptr_t at)
{
	while (at < run.open_low) {
		uintptr_t const open_low = run.open_low;
		uint64_t const step =
		        run.growth->next_step(run.stack_high - open_low);
		if (step == 0) {
			stop(stack_end::no_step);
		}
		uintptr_t const room = open_low - run.guard_high;
		uintptr_t const low =
		        step < room ? open_low - static_cast<uintptr_t>(step)
		                    : run.guard_high;
		// ENOMEM where the commit limit, ulimit -d or the count of
		// mappings refuses it; nothing else can fail here.
		unsigned char *const start =
		        run.stack_low + (low - run.guard_high);
		size_t const bytes = open_low - low;
		if (mprotect(start, bytes, PROT_READ | PROT_WRITE) != 0) {
			stop(stack_end::refused, errno);
		}
		int const error = commit(start, bytes);
		if (error != 0) {
			stop(stack_end::refused, error);
		}
		run.open_low = low;
	}
}

void on_segv(int signo, siginfo_t *info, void * /*context*/)
{
	int const saved_errno = errno;
	auto const at = reinterpret_cast<uintptr_t>(info->si_addr);
	// Only the kernel reports a fault; a process that sends the signal
	// leaves a code of 0 or less.
	bool const fault = info->si_code > 0;
	if (fault && at >= run.guard_low && at < run.guard_high) {
		stop(stack_end::guard);
	}
	// Between the guard and what is open: the end of a step.  The kernel
	// may round the address down to its page, which is still there.  It
	// reports an access fault there, as the pages are mapped; qemu-user
	// reports some targets' as unmapped (ppc64le), and no other fault
	// can land in that part of the reservation, which is ours alone.
	if ((info->si_code == SEGV_ACCERR || info->si_code == SEGV_MAPERR) &&
	    at >= run.guard_high && at < run.open_low) {
		open_down_to(at);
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

// Turns a fault in the guard into the report's line while it lives.
class overflow_watch {
public:
	explicit overflow_watch(uint64_t signal_stack)
	    : signal_stack_size_(static_cast<size_t>(signal_stack))
	{
		// A guard page below the handler's own stack, so that not even
		// the handler can run over into something else.
		auto const page = static_cast<size_t>(page_size());
		void *const mapping = mmap(nullptr, page + signal_stack_size_,
		                           PROT_READ | PROT_WRITE,
		                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (mapping == MAP_FAILED) {
			error_ = errno;
			return;
		}
		signal_stack_ = static_cast<unsigned char *>(mapping);
		if (mprotect(signal_stack_, page, PROT_NONE) != 0) {
			error_ = errno;
			return;
		}
		// Committed now, as the steps are: a page first touched in a
		// late step would be charged where the cgroup may be full.
		error_ = commit(signal_stack_ + page, signal_stack_size_);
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
		run.was_blocked = sigismember(&old_mask_, SIGSEGV) == 1 ? 1 : 0;
		run.resend = 0;

		stack_t alternate{};
		alternate.ss_sp = signal_stack_ + page;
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
		if (sigaction(SIGSEGV, &action, &run.previous) != 0) {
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
			sigaction(SIGSEGV, &run.previous, nullptr);
		}
		if (stack_set_) {
			sigaltstack(&old_stack_, nullptr);
		}
		if (run.resend != 0) {
			// Blocked again: it waits, as it would have.
			raise(SIGSEGV);
			run.resend = 0;
		}
		if (signal_stack_ != nullptr) {
			munmap(signal_stack_, static_cast<size_t>(page_size()) +
			                              signal_stack_size_);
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

	sigset_t old_mask_{};
	stack_t old_stack_{};
	unsigned char *signal_stack_ = nullptr;
	size_t signal_stack_size_;
	int error_ = 0;
	stack_end failed_ = stack_end::no_signal_stack;
	bool mask_set_ = false;
	bool stack_set_ = false;
	bool handler_set_ = false;
};

#ifdef FACTORIAL_ASAN
void const *caller_stack_bottom = nullptr;
size_t caller_stack_size = 0;
#endif

void deep_entry()
{
#ifdef FACTORIAL_ASAN
	__sanitizer_finish_switch_fiber(nullptr, &caller_stack_bottom,
	                                &caller_stack_size);
#endif
	run.entry();
	run.entry_done = true;
#ifdef FACTORIAL_ASAN
	__sanitizer_start_switch_fiber(nullptr, caller_stack_bottom,
	                               caller_stack_size);
#endif
}

} // namespace

uint64_t ordinary_stack_bytes()
{
	struct rlimit limit = {};
	if (getrlimit(RLIMIT_STACK, &limit) != 0) {
		return 0;
	}
	return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

page_sizes system_page_sizes()
{
	return known_sizes();
}

uint64_t guarded_stack_overhead(uint64_t usable)
{
	return span_of(usable) - usable + page_size() + signal_stack_bytes();
}

bool guarded_stack_fits(uint64_t usable)
{
	void *const mapping = reserve(usable);
	if (mapping == nullptr) {
		return false;
	}
	munmap(mapping, static_cast<size_t>(span_of(usable)));
	return true;
}

int run_on_guarded_stack(uint64_t usable, uint64_t first,
                         stack_growth const *growth, void (*entry)())
{
	first = first < usable ? first : usable;
	void *const mapping = reserve(usable);
	if (mapping == nullptr) {
		return errno == ENOMEM ? no_room_for_stack : errno;
	}
	unsigned char *const guard = make_stack(mapping, usable, first);
	if (guard == nullptr) {
		return errno;
	}
	uint64_t const guard_size = guard_bytes();
	unsigned char *const low = guard + guard_size;
	auto const size = static_cast<size_t>(usable);
	run.guard_low = reinterpret_cast<uintptr_t>(guard);
	run.guard_high = reinterpret_cast<uintptr_t>(low);
	run.stack_low = low;
	run.stack_high = run.guard_high + size;
	run.open_low = run.stack_high - static_cast<uintptr_t>(first);
	run.growth = growth;
	run.entry = entry;
	run.entry_done = false;

	int error = 0;
	{
		overflow_watch const watch(signal_stack_bytes());
		// Not the stack's own refusal: a smaller stack needs the same.
		if (watch.error() != 0) {
			growth->stop(watch.failed(), signal_stack_bytes(),
			             watch.error());
			_exit(1);
		}
#ifdef FACTORIAL_ASAN
		void *fake_stack = nullptr;
		__sanitizer_start_switch_fiber(&fake_stack, low, size);
#endif
		bool const switched = run_on_stack(low, size, deep_entry);
		error = switched ? 0 : errno;
#ifdef FACTORIAL_ASAN
		__sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
		if (switched && !run.entry_done) {
			error = EINVAL;
		}
	}
	munmap(guard, static_cast<size_t>(guard_size) + size);
	run.guard_low = 0;
	run.guard_high = 0;
	run.stack_high = 0;
	run.stack_low = nullptr;
	run.open_low = 0;
	return error;
}
