// Guarded stacks on Linux: an anonymous mapping with an inaccessible guard
// below it, reserved without commitment and opened from its top in steps.
// Each step is committed as soon as it opens, not when the recursion reaches
// it, so that what one run was granted never counts as free in another's
// check.
#include "stack_reservation.hpp"

#include "guarded_stack.hpp"
#include "stack_units.hpp"
#include "unsigned_arithmetic.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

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

// Whether a stack of usable bytes starts on a huge page.
bool aligned(uint64_t usable, page_sizes sizes)
{
	return usable >= huge_stack_from(sizes);
}

// No system has pages smaller than this; under an emulator the host's may
// be smaller than the guest's.
constexpr size_t least_page = 4096;

// Writes a zero in each page of bytes at start, which are fresh, so that
// nothing changes but their commitment.
void write_pages(unsigned char *start, size_t bytes)
{
	for (size_t at = 0; at < bytes; at += least_page) {
		static_cast<unsigned char volatile *>(start)[at] = 0;
	}
}

// Reserves the span of usable bytes of stack, without commitment.  Null
// with errno set when the address space has no room for it.
void *reserve(uint64_t usable, page_sizes sizes)
{
	uint64_t const span = span_of(usable, sizes);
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

// Opens and commits bytes at start.  Returns 0 or the errno of the refusal.
int open_bytes(committing *how, unsigned char *start, size_t bytes)
{
	if (mprotect(start, bytes, PROT_READ | PROT_WRITE) != 0) {
		return errno;
	}
	return commit(how, start, bytes);
}

} // namespace

uint64_t span_of(uint64_t usable, page_sizes sizes)
{
	// For a large stack one huge page more, out of which an aligned start
	// is cut.
	return stack_guard_bytes(sizes) + usable +
	       (aligned(usable, sizes) ? sizes.huge : 0);
}

// MADV_POPULATE_WRITE commits in one call from Linux 5.14 on.  Whether the
// kernel knows it is asked once, for no bytes: an older kernel answers
// EINVAL, a sandbox that does not offer the call may say ENOSYS or EPERM,
// and each page is then written instead.  qemu-user answers 0 to any advice
// and does nothing, which the first page, not resident after a commit,
// shows: there too the pages are written from then on.  Once the advice is
// known, any error, EINVAL for a range it cannot take included, is a
// refusal.  A commit that does not fit a memory cgroup is not refused but
// ends in a kill, or, with v1's OOM killer off, in ENOMEM from the advice
// where writing would wait; so only the check before it keeps a run within
// the limit.
int commit(committing *how, unsigned char *start, size_t bytes)
{
	if (*how == committing::undecided) {
		*how = madvise(start, 0, MADV_POPULATE_WRITE) == 0
		               ? committing::by_advice
		               : committing::by_writing;
	}
	if (*how == committing::by_writing) {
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
		*how = committing::by_writing;
		write_pages(start, bytes);
	}
	return 0;
}

int reserve_stack(stack_reservation *stack, uint64_t usable, uint64_t first,
                  page_sizes sizes)
{
	void *const mapping = reserve(usable, sizes);
	if (mapping == nullptr) {
		return errno == ENOMEM ? no_room_for_stack : errno;
	}
	auto *const base = static_cast<unsigned char *>(mapping);
	uint64_t const guard_size = stack_guard_bytes(sizes);
	size_t head = 0;
	size_t tail = 0;
	if (aligned(usable, sizes)) {
		// The stack's low end, above the guard, on a huge page.
		auto const start = reinterpret_cast<uintptr_t>(mapping);
		head = static_cast<size_t>(
		        round_up(start + guard_size, sizes.huge) - guard_size -
		        start);
		tail = static_cast<size_t>(sizes.huge) - head;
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
	        aligned(usable, sizes) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
	uintptr_t const high = reinterpret_cast<uintptr_t>(low) +
	                       static_cast<uintptr_t>(usable);
	*stack = {reinterpret_cast<uintptr_t>(guard),
	          reinterpret_cast<uintptr_t>(low),
	          high,
	          low,
	          high,
	          stack->how};
	int const error =
	        open_step(stack, high - static_cast<uintptr_t>(first));
	if (error != 0) {
		release_stack(stack);
	}
	return error;
}

int open_step(stack_reservation *stack, uintptr_t low)
{
	int const error = open_bytes(
	        &stack->how, stack->stack_low + (low - stack->guard_high),
	        stack->open_low - low);
	if (error == 0) {
		stack->open_low = low;
	}
	return error;
}

void release_stack(stack_reservation *stack)
{
	munmap(stack->stack_low - (stack->guard_high - stack->guard_low),
	       stack->stack_high - stack->guard_low);
	*stack = {0, 0, 0, nullptr, 0, stack->how};
}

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
	long const page = sysconf(_SC_PAGESIZE);
	page_sizes sizes = {page > 0 ? static_cast<uint64_t>(page) : 4096, 0};
	uint64_t const huge = read_huge_page_size();
	sizes.huge = huge > sizes.page && huge % sizes.page == 0 ? huge : 0;
	return sizes;
}

bool guarded_stack_fits(uint64_t usable, page_sizes sizes)
{
	void *const mapping = reserve(usable, sizes);
	if (mapping == nullptr) {
		return false;
	}
	munmap(mapping, static_cast<size_t>(span_of(usable, sizes)));
	return true;
}
