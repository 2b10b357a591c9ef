// Runs the recursion on a region of its own when the ordinary stack is too
// small.
//
// The ordinary stack is bounded by RLIMIT_STACK, which may be as small as a
// few kilobytes, while one input can ask for two billion levels.  So a deep
// recursion gets an anonymous mapping sized for its depth, and the thread
// switches onto it with swapcontext and back when factorial() returns.
// Nothing changes for a shallow one, which is almost every input.
#include "recursion_stack.hpp"

#include "factorial.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <ucontext.h>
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

// Measured per level (the benchmark reports it): g++ -O2 and -O3 fold nine
// levels into one 80-byte frame; clang keeps one 16-byte frame a level;
// unoptimised and instrumented builds take more.  The unit tests check
// that the bound holds for the build at hand.
#if defined(FACTORIAL_ASAN) || !defined(__OPTIMIZE__)
std::size_t const recursion_level_bytes = 64;
#elif defined(__clang__)
std::size_t const recursion_level_bytes = 16;
#else
std::size_t const recursion_level_bytes = 10;
#endif

namespace {

// Up to this depth the recursion stays on the ordinary stack, which holds it
// with a wide margin even under a stack limit of 64 KiB.
constexpr std::int64_t shallow_levels = 1000;

constexpr std::size_t huge_page = std::size_t{2} << 20U;
// Below the region and never accessible: a frame that runs past the end of
// the region lands here and faults.
constexpr std::size_t guard_bytes = huge_page;
// Room for the frames of the switch itself above the deepest level.
constexpr std::size_t slack_bytes = std::size_t{1} << 20U;

std::uintptr_t guard_low = 0;
std::uintptr_t guard_high = 0;

ucontext_t caller_context;
ucontext_t deep_context;

#ifdef FACTORIAL_ASAN
void const *caller_stack_bottom = nullptr;
std::size_t caller_stack_size = 0;
#endif

constexpr std::uint64_t round_up(std::uint64_t n, std::uint64_t unit)
{
	return (n + unit - 1) / unit * unit;
}

void write_all(char const *text)
{
	std::size_t left = std::strlen(text);
	while (left > 0) {
		ssize_t const n = write(STDERR_FILENO, text, left);
		if (n <= 0) {
			return;
		}
		text += n;
		left -= static_cast<std::size_t>(n);
	}
}

void on_segv(int signo, siginfo_t *info, void * /*context*/)
{
	auto const at = reinterpret_cast<std::uintptr_t>(info->si_addr);
	if (at >= guard_low && at < guard_high) {
		write_all("factorial: the recursion ran out of its stack\n");
		_exit(1);
	}
	// Not ours: fault again with the default action.
	signal(signo, SIG_DFL);
}

// A stack overflow cannot run its handler on the stack that overflowed.
alignas(16) unsigned char signal_stack[64 * 1024];

// Turns a fault in the guard into a clean error for as long as it lives.
class overflow_catcher {
public:
	overflow_catcher(std::uintptr_t low, std::uintptr_t high)
	{
		guard_low = low;
		guard_high = high;
		stack_t alternate{};
		alternate.ss_sp = signal_stack;
		alternate.ss_size = sizeof signal_stack;
		sigaltstack(&alternate, &old_stack_);

		struct sigaction action {};
		action.sa_sigaction = on_segv;
		action.sa_flags = SA_ONSTACK | SA_SIGINFO;
		sigemptyset(&action.sa_mask);
		sigaction(SIGSEGV, &action, &old_action_);
	}

	// Once the guard is unmapped its addresses may be reused, so a fault
	// there is no longer an overflow of ours.
	~overflow_catcher()
	{
		sigaction(SIGSEGV, &old_action_, nullptr);
		sigaltstack(&old_stack_, nullptr);
		guard_low = 0;
		guard_high = 0;
	}

	overflow_catcher(overflow_catcher const &) = delete;
	overflow_catcher &operator=(overflow_catcher const &) = delete;
	overflow_catcher(overflow_catcher &&) = delete;
	overflow_catcher &operator=(overflow_catcher &&) = delete;

private:
	stack_t old_stack_{};
	struct sigaction old_action_ {};
};

void deep_entry()
{
#ifdef FACTORIAL_ASAN
	__sanitizer_finish_switch_fiber(nullptr, &caller_stack_bottom,
	                                &caller_stack_size);
#endif
	factorial();
#ifdef FACTORIAL_ASAN
	__sanitizer_start_switch_fiber(nullptr, caller_stack_bottom,
	                               caller_stack_size);
#endif
	// Returning resumes caller_context through uc_link.
}

// Reads a "Key: N kB" field of a /proc file in bytes, or 0 when absent.
std::uint64_t proc_field(char const *path, char const *key)
{
	int const fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		return 0;
	}
	char text[8192];
	std::size_t length = 0;
	for (;;) {
		ssize_t const n =
		        read(fd, text + length, sizeof text - 1 - length);
		if (n <= 0) {
			break;
		}
		length += static_cast<std::size_t>(n);
	}
	close(fd);
	text[length] = '\0';

	std::size_t const key_length = std::strlen(key);
	for (char const *line = text; *line != '\0';) {
		if (std::strncmp(line, key, key_length) == 0 &&
		    line[key_length] == ':') {
			std::uint64_t kib = 0;
			for (char const *p = line + key_length + 1; *p != '\n';
			     ++p) {
				if (*p >= '0' && *p <= '9') {
					kib = kib * 10 +
					      static_cast<std::uint64_t>(*p -
					                                 '0');
				}
			}
			return kib * 1024;
		}
		char const *end = std::strchr(line, '\n');
		if (end == nullptr) {
			break;
		}
		line = end + 1;
	}
	return 0;
}

// How much more memory this process can map and use: what the system could
// give it without swapping, capped by its address space and data limits.
std::uint64_t available_memory()
{
	std::uint64_t available = proc_field("/proc/meminfo", "MemAvailable");
	if (available == 0) {
		struct sysinfo info {};
		if (sysinfo(&info) == 0) {
			available = (std::uint64_t{info.freeram} +
			             std::uint64_t{info.bufferram}) *
			            info.mem_unit;
		}
	}
	if (available == 0) {
		available = std::numeric_limits<std::uint64_t>::max();
	}

	struct rlimit limit {};
	if (getrlimit(RLIMIT_AS, &limit) == 0 &&
	    limit.rlim_cur != RLIM_INFINITY) {
		std::uint64_t const used =
		        proc_field("/proc/self/status", "VmSize");
		std::uint64_t const headroom =
		        limit.rlim_cur > used ? limit.rlim_cur - used : 0;
		// The guard and the alignment slack take address space too.
		available =
		        std::min(available, headroom > 2 * guard_bytes
		                                    ? headroom - 2 * guard_bytes
		                                    : 0);
	}
	if (getrlimit(RLIMIT_DATA, &limit) == 0 &&
	    limit.rlim_cur != RLIM_INFINITY) {
		std::uint64_t const used =
		        proc_field("/proc/self/status", "VmData");
		available = std::min(available, limit.rlim_cur > used
		                                        ? limit.rlim_cur - used
		                                        : std::uint64_t{0});
	}
	return available;
}

// Runs factorial() on [low, low + region) and comes back when it returns.
void switch_and_run(unsigned char *low, std::size_t region)
{
	getcontext(&deep_context);
	deep_context.uc_stack.ss_sp = low;
	deep_context.uc_stack.ss_size = region;
	deep_context.uc_link = &caller_context;
	makecontext(&deep_context, deep_entry, 0);
#ifdef FACTORIAL_ASAN
	void *fake_stack = nullptr;
	__sanitizer_start_switch_fiber(&fake_stack, low, region);
#endif
	swapcontext(&caller_context, &deep_context);
#ifdef FACTORIAL_ASAN
	__sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
}

} // namespace

int run_factorial_on_new_stack(std::size_t region_bytes, std::size_t *touched)
{
	std::size_t const region = round_up(region_bytes, huge_page);
	// One huge page more than needed, so that an aligned start can be cut
	// out of it; the rest goes back at once.
	std::size_t const span = guard_bytes + region + huge_page;
	void *const mapping = mmap(nullptr, span, PROT_NONE,
	                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mapping == MAP_FAILED) {
		return errno;
	}
	// Pointer arithmetic from the mapping itself, so that every address
	// below stays derived from it.
	auto *const base = static_cast<unsigned char *>(mapping);
	auto const start = reinterpret_cast<std::uintptr_t>(mapping);
	std::size_t const head = round_up(start, huge_page) - start;
	unsigned char *const guard = base + head;
	unsigned char *const low = guard + guard_bytes;
	if (head > 0) {
		munmap(base, head);
	}
	if (span - head - guard_bytes - region > 0) {
		munmap(low + region, span - head - guard_bytes - region);
	}

	if (mprotect(low, region, PROT_READ | PROT_WRITE) != 0) {
		int const error = errno;
		munmap(guard, guard_bytes + region);
		return error;
	}
	// Huge pages make the recursion several times faster; a kernel that
	// offers none simply says no.
	madvise(low, region, MADV_HUGEPAGE);

	{
		overflow_catcher const catcher(
		        reinterpret_cast<std::uintptr_t>(guard),
		        reinterpret_cast<std::uintptr_t>(low));
		switch_and_run(low, region);
	}

	if (touched != nullptr) {
		// The deepest frame holds a return address, which is never
		// zero, and nothing ever wrote below it.
		auto const *word =
		        reinterpret_cast<std::uintptr_t const *>(low);
		auto const *const end = word + region / sizeof *word;
		while (word < end && *word == 0) {
			++word;
		}
		*touched = static_cast<std::size_t>(
		        low + region -
		        reinterpret_cast<unsigned char const *>(word));
	}
	munmap(guard, guard_bytes + region);
	return 0;
}

recursion_result run_factorial()
{
	std::int64_t const levels = number < 1 ? 1 : number;
	recursion_result result{recursion_status::done, levels, 0, 0, 0};
	if (levels <= shallow_levels) {
		factorial();
		return result;
	}

	result.needed = round_up(static_cast<std::uint64_t>(levels) *
	                                         recursion_level_bytes +
	                                 slack_bytes,
	                         huge_page);
	result.available = available_memory();
	if (result.needed > result.available) {
		result.status = recursion_status::too_deep;
		return result;
	}
	result.error = run_factorial_on_new_stack(result.needed, nullptr);
	if (result.error != 0) {
		result.status = recursion_status::refused;
	}
	return result;
}
