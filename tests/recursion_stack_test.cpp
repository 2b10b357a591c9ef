// Unit checks for the deep path: what a level costs, the budget and the guard.
#include "child_checks.hpp"
#include "factorial.hpp"
#include "guarded_stack.hpp"
#include "process_status.hpp"
#include "recursion_stack.hpp"
#include "stack_switch/stack_switch.hpp"
#include "stack_touched.hpp"
#include "under_emulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::uint64_t vm_size()
{
	return status_bytes("VmSize:");
}

std::uint64_t vm_data()
{
	return status_bytes("VmData:");
}

TEST(recursion_stack, shallow_and_deep_inputs_give_the_same_results)
{
	struct {
		std::int32_t before;
		std::int32_t after;
	} const cases[] = {{-5, 1},   {0, 1},    {13, 1932053504},
	                   {1000, 0}, {1001, 0}, {3'000'000, 0}};
	for (auto const &c : cases) {
		number = c.before;
		recursion_result const run = run_factorial();
		EXPECT_EQ(run.status, recursion_status::done) << c.before;
		EXPECT_EQ(number, c.after) << c.before;
	}
}

TEST(recursion_stack, a_budget_below_the_floor_is_turned_down_unrun)
{
	struct {
		std::int32_t levels;
		std::uint64_t budget;
	} const cases[] = {
	        {1001, 0},
	        {3'000'000, 1U << 20U},
	        // The floor fits in the budget, but not in what is left of
	        // it after the margin and the guard.
	        {250'000, 1U << 20U},
	        // Four bytes a level would need 8 GiB.
	        {2147483647, std::uint64_t{4} << 30U},
	};
	for (auto const &c : cases) {
		number = c.levels;
		recursion_result const run = run_factorial_within(
		        {c.budget, memory_limit::free_memory, ""});
		EXPECT_EQ(run.status, recursion_status::too_deep) << c.levels;
		EXPECT_EQ(run.shortage.limit, memory_limit::free_memory);
		EXPECT_EQ(run.shortage.levels, c.levels);
		EXPECT_GE(run.shortage.needed,
		          std::uint64_t{recursion_level_floor} *
		                  static_cast<std::uint64_t>(c.levels));
		// What is available is what the stack could have had: never
		// more than the budget, and less than what is needed.
		EXPECT_LE(run.shortage.available, c.budget);
		EXPECT_LT(run.shortage.available, run.shortage.needed);
		EXPECT_EQ(number, c.levels) << "ran anyway";
	}
}

TEST(recursion_stack, what_is_available_is_the_stack_the_budget_leaves)
{
	// The page tables and the guard come out of the budget, and what
	// is left is the stack there could be: nearly all of it, but never
	// the whole.
	struct {
		std::uint64_t budget;
	} const cases[] = {{std::uint64_t{6} << 20U},
	                   {std::uint64_t{100} << 20U},
	                   {std::uint64_t{3} << 30U}};
	for (auto const &c : cases) {
		number = 2147483647;
		recursion_result const run = run_factorial_within(
		        {c.budget, memory_limit::cgroup, "/job"});
		EXPECT_EQ(run.status, recursion_status::too_deep);
		EXPECT_EQ(run.shortage.limit, memory_limit::cgroup);
		EXPECT_STREQ(run.shortage.detail, "/job");
		// The margin is for the page tables and the kernel's own
		// bookkeeping: up to 4 MiB, and 1/256 of the budget besides.
		std::uint64_t const fixed = std::uint64_t{4} << 20U;
		std::uint64_t const margin =
		        std::min(fixed, c.budget / 16) + c.budget / 256;
		EXPECT_LE(run.shortage.available, c.budget - margin)
		        << c.budget;
		EXPECT_GE(run.shortage.available,
		          c.budget / 100 * 90 - (1U << 20U))
		        << c.budget;
	}
}

TEST(recursion_stack, a_budget_beyond_the_address_space_is_not_cut_short)
{
	if (sizeof(void *) > 4) {
		GTEST_SKIP()
		        << "only a 32-bit address space is below the budget";
	}
	// With this budget the stack would be 4 GiB and 16 MiB: taken modulo
	// 2^32, 16 MiB, far too small for these levels, which every build
	// keeps within 1 GiB.  The largest stack that the address space holds
	// takes them.
	number = 30'000'000;
	recursion_result const run = run_factorial_within(
	        {std::uint64_t{4133} << 20U, memory_limit::free_memory, ""});
	EXPECT_EQ(run.status, recursion_status::done);
	EXPECT_EQ(number, 0);
}

TEST(recursion_stack, a_step_is_an_eighth_of_the_headroom_in_whole_units)
{
	constexpr std::uint64_t kib = std::uint64_t{1} << 10U;
	constexpr std::uint64_t mib = std::uint64_t{1} << 20U;
	constexpr std::uint64_t gib = std::uint64_t{1} << 30U;
	constexpr std::uint64_t any = UINT64_MAX;
	struct {
		std::uint64_t headroom;
		std::uint64_t need;
		std::uint64_t unit;
		std::uint64_t step;
	} const cases[] = {
	        // An eighth of what is left after the margin is less than
	        // a unit: none, or eight runs that check at once would take
	        // eight units where there is room for fewer.
	        {0, any, 64 * kib, 0},
	        {64 * kib, any, 64 * kib, 0},
	        {520 * kib, any, 64 * kib, 0},
	        {16 * mib, any, 2 * mib, 0},
	        {16 * mib, 0, 2 * mib, 0},
	        {560 * kib, any, 64 * kib, 64 * kib},
	        {18 * mib, any, 2 * mib, 2 * mib},
	        // An eighth, after a margin of a sixteenth and a 256th,
	        // rounded down to the unit.
	        {8 * mib, any, 64 * kib, 896 * kib},
	        {16 * mib, any, 64 * kib, 1856 * kib},
	        // At most 2 MiB, however much is left: what a stopped run
	        // holds beyond its use.
	        {1024 * mib, any, 2 * mib, 2 * mib},
	        {64 * gib, any, 64 * kib, 2 * mib},
	        {UINT64_MAX, any, 2 * mib, 2 * mib},
	        // At most what the levels still to go need at the least,
	        // rounded up to the unit, and never less than one.
	        {64 * mib, 1 * mib + 1, 64 * kib, 1088 * kib},
	        {64 * mib, 200 * kib, 64 * kib, 256 * kib},
	        {64 * mib, 40, 64 * kib, 64 * kib},
	        {64 * mib, 0, 64 * kib, 64 * kib},
	        {64 * mib, 40, 2 * mib, 2 * mib},
	        {8 * mib, 1 * mib, 64 * kib, 896 * kib},
	        // A unit larger than the most is still one, where an eighth
	        // holds it.
	        {64 * gib, any, 512 * mib, 512 * mib},
	        {4500 * mib, any, 512 * mib, 512 * mib},
	        {64 * gib, 40, 512 * mib, 512 * mib},
	        {4 * gib, any, 512 * mib, 0},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(stack_step(c.headroom, c.need, c.unit), c.step)
		        << c.headroom << " for " << c.need << " in units of "
		        << c.unit;
	}
}

// A step is memory as soon as it opens, before the recursion reaches it,
// so that every other process counts it: each byte of what is open is
// resident, at the start and after a step, though only the top of each is
// written.  Under qemu-user, which takes MADV_POPULATE_WRITE and does
// nothing, too.
struct span {
	unsigned char *low;
	unsigned char *high;
};

// The mapping of this process that holds address, by /proc/self/maps.
span mapping_of(void *address)
{
	auto *const pointer = static_cast<unsigned char *>(address);
	auto const at = reinterpret_cast<std::uintptr_t>(address);
	std::ifstream maps("/proc/self/maps");
	for (std::string line; std::getline(maps, line);) {
		std::istringstream fields(line);
		std::uintptr_t low = 0;
		std::uintptr_t high = 0;
		char dash = 0;
		fields >> std::hex >> low >> dash >> high;
		if (at >= low && at < high) {
			return {pointer - (at - low), pointer + (high - at)};
		}
	}
	return {nullptr, nullptr};
}

// Whether every page of a span is resident.
bool resident(span bytes)
{
	auto const page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	auto const size = static_cast<std::size_t>(bytes.high - bytes.low);
	std::vector<unsigned char> pages(size / page);
	return !pages.empty() && mincore(bytes.low, size, pages.data()) == 0 &&
	       std::all_of(pages.begin(), pages.end(),
	                   [](unsigned char p) { return (p & 1U) != 0; });
}

std::uint64_t step_of_256_kib(std::uint64_t /*open*/)
{
	return std::uint64_t{256} << 10U;
}

void no_line(stack_end /*how*/, std::uint64_t /*bytes*/, int /*error*/) {}

bool first_step_resident;
bool next_step_resident;
bool signal_stack_resident;

void look_at_the_steps()
{
	// The handler's own stack is committed before the first step opens,
	// not charged in a late step where the cgroup may be full.
	stack_t handler_stack{};
	signal_stack_resident =
	        sigaltstack(nullptr, &handler_stack) == 0 &&
	        resident({static_cast<unsigned char *>(handler_stack.ss_sp),
	                  static_cast<unsigned char *>(handler_stack.ss_sp) +
	                          handler_stack.ss_size});
	// The frame itself, which the sanitizer keeps on this stack.
	span const first = mapping_of(__builtin_frame_address(0));
	first_step_resident = resident(first);
	// One byte just below opens the next step, of one unit at the least.
	// Its extent is not read from the maps, which qemu-user 10 shows
	// unsplit.
	*static_cast<unsigned char volatile *>(first.low - 1) = 1;
	std::size_t const unit = std::size_t{64} << 10U;
	next_step_resident = resident({first.low - unit, first.low});
}

TEST(recursion_stack, a_step_is_memory_once_open)
{
	stack_growth const growth = {step_of_256_kib, no_line};
	ASSERT_EQ(run_on_guarded_stack(
	                  std::uint64_t{4} << 20U, std::uint64_t{256} << 10U,
	                  system_page_sizes(), &growth, look_at_the_steps),
	          0);
	EXPECT_TRUE(first_step_resident);
	EXPECT_TRUE(next_step_resident);
	EXPECT_TRUE(signal_stack_resident);
}

TEST(recursion_stack, a_32_bit_stack_is_the_largest_hole)
{
	if (sizeof(void *) > 4) {
		GTEST_SKIP()
		        << "only a 32-bit address space is below the budget";
	}
	// A billion levels need 4 GiB at the least, which the budget holds
	// and no hole in 4 GiB of address space does: the search finds the
	// largest, and the line names the address space, without a level
	// run.  On a 64-bit kernel, and under qemu-user, the largest is
	// well above 2 GiB.
	number = 1'000'000'000;
	recursion_result const run = run_factorial_within(
	        {std::uint64_t{8} << 30U, memory_limit::free_memory, ""});
	EXPECT_EQ(run.status, recursion_status::too_deep);
	EXPECT_EQ(run.shortage.limit, memory_limit::address_space);
	EXPECT_GT(run.shortage.available, std::uint64_t{2} << 30U);
	EXPECT_EQ(number, 1'000'000'000) << "ran anyway";
}

// Ten million levels in a budget that only the floor would fit: every build
// runs out of it, and the guard turns that into the shortage message.  What
// is available is the stack that the budget leaves after its margin.
void run_out_of_budget()
{
	number = 10'000'000;
	run_factorial_within(
	        {std::uint64_t{48} << 20U, memory_limit::free_memory, ""});
}

constexpr char const *ran_out =
        "factorial: 10000000 needs about [0-9.]+ [MG]iB; about 44 MiB is "
        "available \\(free memory\\)";

TEST(recursion_stack_death, a_recursion_that_spends_its_budget_ends_cleanly)
{
	EXPECT_EXIT(run_out_of_budget(), testing::ExitedWithCode(1), ran_out);
}

// A budget that shrinks while the recursion runs, as when others take the
// memory: the checks before each step see it, and the run ends with the
// shortage line that the last check names, what it found available being
// the stack already open and the headroom then.
int checks;

memory_budget taken_by_others()
{
	++checks;
	return {checks < 3 ? std::uint64_t{64} << 20U : std::uint64_t{1} << 16U,
	        memory_limit::cgroup, "/job"};
}

TEST(recursion_stack_death, a_step_that_the_budget_no_longer_has_ends_cleanly)
{
	EXPECT_EXIT(
	        {
		        checks = 0;
		        number = 100'000'000;
		        run_factorial_within({std::uint64_t{1} << 30U,
		                              memory_limit::free_memory, ""},
		                             taken_by_others);
	        },
	        testing::ExitedWithCode(1),
	        "factorial: 100000000 needs about [0-9.]+ [MG]iB; about "
	        "[0-9.]+ MiB is available \\(cgroup /job\\)");
}

TEST(recursion_stack_death, the_guard_holds_when_segv_was_blocked_or_ignored)
{
	// Both are inherited from a parent through exec.
	EXPECT_EXIT(
	        {
		        sigset_t segv;
		        sigemptyset(&segv);
		        sigaddset(&segv, SIGSEGV);
		        sigprocmask(SIG_BLOCK, &segv, nullptr);
		        run_out_of_budget();
	        },
	        testing::ExitedWithCode(1), ran_out);
	EXPECT_EXIT(
	        {
		        std::signal(SIGSEGV, SIG_IGN);
		        run_out_of_budget();
	        },
	        testing::ExitedWithCode(1), ran_out);
}

// What the parent set for SIGSEGV holds again once a deep run is over: an
// ignored signal stays ignored, and a blocked one that was sent stays
// pending instead of killing the process once it is unblocked.
TEST(recursion_stack_death, a_deep_run_leaves_the_parents_signal_state)
{
	if (sanitized) {
		GTEST_SKIP() << "the sanitizer handles SIGSEGV itself";
	}
	auto const deep_run = [] {
		number = 3'000'000;
		return run_factorial_within(no_memory_limit).status ==
		               recursion_status::done &&
		       number == 0;
	};
	EXPECT_EXIT(
	        {
		        std::signal(SIGSEGV, SIG_IGN);
		        bool const ran = deep_run();
		        struct sigaction after = {};
		        sigaction(SIGSEGV, nullptr, &after);
		        exit_with({{ran, "the deep run ran"},
		                   {after.sa_handler == SIG_IGN,
		                    "SIGSEGV is still ignored"}});
	        },
	        testing::ExitedWithCode(0), "");
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator keeps a guest's pending SIGSEGV "
		                "to itself";
	}
	EXPECT_EXIT(
	        {
		        sigset_t segv;
		        sigemptyset(&segv);
		        sigaddset(&segv, SIGSEGV);
		        sigprocmask(SIG_BLOCK, &segv, nullptr);
		        raise(SIGSEGV);
		        bool const ran = deep_run();
		        sigset_t mask;
		        sigset_t pending;
		        sigprocmask(SIG_BLOCK, nullptr, &mask);
		        sigpending(&pending);
		        exit_with({{ran, "the deep run ran"},
		                   {sigismember(&mask, SIGSEGV) == 1,
		                    "SIGSEGV is still blocked"},
		                   {sigismember(&pending, SIGSEGV) == 1,
		                    "SIGSEGV is still pending"}});
	        },
	        testing::ExitedWithCode(0), "");
}

// The kernel's huge page, 2 MiB where it does not say: a stack just short
// of a size that would be sized in them may lose one to the alignment.
std::uint64_t huge_page_bytes()
{
	std::uint64_t bytes = std::uint64_t{2} << 20U;
	std::ifstream("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size") >>
	        bytes;
	return bytes;
}

// Under an address-space limit and no budget, the stack is the largest
// that the address space still holds, found to within a few MiB and a huge
// page, and the line names the address space.
TEST(recursion_stack_death, the_largest_hole_is_found)
{
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator does not apply a guest's "
		                "resource limits";
	}
	if (sanitized) {
		GTEST_SKIP() << "the sanitizer cannot run under these limits";
	}
	EXPECT_EXIT(
	        {
		        // A search that never ends is ended here.
		        alarm(5);
		        std::uint64_t const hole = std::uint64_t{1} << 30U;
		        struct rlimit limit = {};
		        getrlimit(RLIMIT_AS, &limit);
		        limit.rlim_cur = static_cast<rlim_t>(vm_size() + hole);
		        setrlimit(RLIMIT_AS, &limit);
		        number = 2147483647;
		        recursion_result const run =
		                run_factorial_within(no_memory_limit);
		        std::fprintf(stderr, "available %llu\n",
		                     static_cast<unsigned long long>(
		                             run.shortage.available));
		        exit_with({{run.status == recursion_status::too_deep,
		                    "the run is turned down"},
		                   {run.shortage.limit ==
		                            memory_limit::address_space,
		                    "the limit is the address space"},
		                   {run.shortage.available <= hole,
		                    "what is available fits in the hole"},
		                   {run.shortage.available >
		                            hole - (std::uint64_t{16} << 20U) -
		                                    huge_page_bytes(),
		                    "what is available is nearly the hole"}});
	        },
	        testing::ExitedWithCode(0), "");
}

// Under a resource limit below what the process already uses, in a child so
// that the test keeps its own, with a budget that does not know of the
// limit: the recursion must not start on a stack it does not have.  (A data
// limit of 0 would not do: Linux lets it pass for the sake of valgrind.)
[[noreturn]] void run_under_limit_of_nothing(int resource,
                                             recursion_status expected)
{
	struct rlimit const nothing = {4096, RLIM_INFINITY};
	setrlimit(resource, &nothing);
	number = 3'000'000;
	recursion_result const run = run_factorial_within(no_memory_limit);
	exit_with({{run.status == expected, "the status is the expected one"},
	           {number == 3'000'000, "the recursion did not run"},
	           {expected == recursion_status::too_deep
	                    ? run.shortage.available == 0
	                    : run.error == ENOMEM,
	            "nothing is available, or the refusal is ENOMEM"}});
}

TEST(recursion_stack_death, a_stack_the_system_cannot_give_is_not_run)
{
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator does not apply a guest's "
		                "resource limits";
	}
	if (sanitized) {
		GTEST_SKIP() << "the sanitizer cannot run under these limits";
	}
	// No address space at all: what is short is memory, so it is the
	// shortage, with nothing available.
	EXPECT_EXIT(run_under_limit_of_nothing(RLIMIT_AS,
	                                       recursion_status::too_deep),
	            testing::ExitedWithCode(0), "");
	// Address space but no data: the reservation succeeds and making it
	// writable is refused.
	EXPECT_EXIT(run_under_limit_of_nothing(RLIMIT_DATA,
	                                       recursion_status::refused),
	            testing::ExitedWithCode(0), "");
}

// Where the system will not commit the first step that the budget allowed,
// as when others took memory in between, three quarters of the step and of
// the stack are tried: here a data limit that the budget does not know of
// leaves room for 1 MiB and a little, less than the first step, which the
// need of the levels makes 1.5 MiB, and the first check lifts it again, as
// when the others let go.  The levels fit in what is left of the stack
// after the retries in every build.
memory_budget data_limit_lifted()
{
	struct rlimit limit = {};
	getrlimit(RLIMIT_DATA, &limit);
	limit.rlim_cur = limit.rlim_max;
	setrlimit(RLIMIT_DATA, &limit);
	return {std::uint64_t{48} << 20U, memory_limit::free_memory, ""};
}

TEST(recursion_stack_death, a_stack_refused_is_tried_smaller)
{
	if (under_emulator()) {
		GTEST_SKIP() << "the emulator does not apply a guest's "
		                "resource limits";
	}
	if (sanitized) {
		GTEST_SKIP() << "the sanitizer cannot run under these limits";
	}
	EXPECT_EXIT(
	        {
		        struct rlimit limit = {};
		        getrlimit(RLIMIT_DATA, &limit);
		        limit.rlim_cur =
		                static_cast<rlim_t>(vm_data() + (1088U << 10U));
		        setrlimit(RLIMIT_DATA, &limit);
		        number = 400'000;
		        recursion_result const run = run_factorial_within(
		                {std::uint64_t{48} << 20U,
		                 memory_limit::free_memory, ""},
		                data_limit_lifted);
		        exit_with({{run.status == recursion_status::done,
		                    "the run is done"},
		                   {number == 0, "the result is 0"}});
	        },
	        testing::ExitedWithCode(0), "");
}

} // namespace

// Runs factorial(levels) on a fresh mapping through the program's own switch
// and returns how many bytes of it were written: fresh pages are zero, and
// the deepest frame holds a return address, which never is.
std::uint64_t stack_touched_by(std::int32_t levels)
{
	std::size_t const size =
	        static_cast<std::size_t>(levels) * recursion_level_bound +
	        (std::size_t{1} << 20U);
	void *const region =
	        mmap(nullptr, size, PROT_READ | PROT_WRITE,
	             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	EXPECT_NE(region, MAP_FAILED);
	if (region == MAP_FAILED) {
		return 0;
	}
	number = levels;
	EXPECT_TRUE(run_on_stack(region, size, factorial));
	EXPECT_EQ(number, 0);
	auto const *word = static_cast<std::uintptr_t const *>(region);
	auto const *const end = word + size / sizeof *word;
	while (word < end && *word == 0) {
		++word;
	}
	auto const touched = static_cast<std::uint64_t>(
	        reinterpret_cast<char const *>(end) -
	        reinterpret_cast<char const *>(word));
	munmap(region, size);
	return touched;
}
