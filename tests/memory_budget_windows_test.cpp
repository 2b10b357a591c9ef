// Unit table for the Windows memory budget, on made-up answers of the system.
#include "memory_budget.hpp"
#include "memory_budget_windows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <windows.h>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20U;
constexpr std::uint64_t gib = std::uint64_t{1} << 30U;

// What the made-up system answers.
struct system_answers {
	bool status_read;
	std::uint64_t free_memory; // ullAvailPhys
	std::uint64_t commit;      // ullAvailPageFile
	std::uint64_t address;     // ullAvailVirtual
	job_answer job;
	DWORD flags;
	std::uint64_t process_limit;
	std::uint64_t job_limit;
	std::uint64_t job_peak;
	bool committed_read;
	std::uint64_t committed;
	bool job_committed_read;
	std::uint64_t job_committed;
};

struct budget_case {
	char const *name;
	system_answers system;
	std::uint64_t bytes;
	memory_limit limit;
	char const *detail;
};

// The queries take no context, so the answers of the case being tried are
// kept here.
system_answers answers;

bool fake_status(MEMORYSTATUSEX *status)
{
	status->ullAvailPhys = answers.free_memory;
	status->ullAvailPageFile = answers.commit;
	status->ullAvailVirtual = answers.address;
	return answers.status_read;
}

job_answer fake_job(JOBOBJECT_EXTENDED_LIMIT_INFORMATION *limits)
{
	limits->BasicLimitInformation.LimitFlags = answers.flags;
	limits->ProcessMemoryLimit = answers.process_limit;
	limits->JobMemoryLimit = answers.job_limit;
	limits->PeakJobMemoryUsed = answers.job_peak;
	return answers.job;
}

bool fake_committed(std::uint64_t *bytes)
{
	*bytes = answers.committed;
	return answers.committed_read;
}

bool fake_job_committed(std::uint64_t *bytes)
{
	*bytes = answers.job_committed;
	return answers.job_committed_read;
}

constexpr DWORD process_memory = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
constexpr DWORD job_memory = JOB_OBJECT_LIMIT_JOB_MEMORY;
constexpr std::uint64_t unread = unread_budget_bytes;

TEST(windows_budget, is_the_tightest_limit_and_never_fails_open)
{
	// A machine with 16 GiB free, 12 GiB of commit and the whole x64
	// address space, in no job, unless a case says otherwise.
	constexpr system_answers plain = {true,
	                                  16 * gib,
	                                  12 * gib,
	                                  std::uint64_t{1} << 47U,
	                                  job_answer::no_job,
	                                  0,
	                                  0,
	                                  0,
	                                  0,
	                                  true,
	                                  100 * mib,
	                                  false,
	                                  0};
	auto with = [plain](auto change) {
		system_answers a = plain;
		change(a);
		return a;
	};
	budget_case const cases[] = {
	        {"commit headroom", plain, 12 * gib, memory_limit::commit_limit,
	         ""},
	        {"free memory",
	         with([](system_answers &a) { a.free_memory = 3 * gib; }),
	         3 * gib, memory_limit::free_memory, ""},
	        {"address space",
	         with([](system_answers &a) { a.address = 2 * gib; }), 2 * gib,
	         memory_limit::address_space, ""},
	        {"process limit less the process's commit",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = process_memory;
		         a.process_limit = gib;
	         }),
	         gib - 100 * mib, memory_limit::job_object, "process limit"},
	        {"process limit used up", with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = process_memory;
		         a.process_limit = 50 * mib;
	         }),
	         0, memory_limit::job_object, "process limit"},
	        // What the job holds now: the other processes' memory too,
	        // and none that was given back.
	        {"job limit less what the job holds now",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = job_memory;
		         a.job_limit = 2 * gib;
		         a.job_peak = 1900 * mib;
		         a.job_committed_read = true;
		         a.job_committed = 1536 * mib;
	         }),
	         512 * mib, memory_limit::job_object, "job limit"},
	        {"job limit less the job's peak, where its commit cannot be "
	         "read",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = job_memory;
		         a.job_limit = 2 * gib;
		         a.job_peak = 1536 * mib;
	         }),
	         512 * mib, memory_limit::job_object, "job limit"},
	        {"job limit, a job's commit behind the process's own",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = job_memory;
		         a.job_limit = gib;
		         a.job_peak = 900 * mib;
		         a.job_committed_read = true;
		         a.job_committed = 10 * mib;
		         a.committed = 300 * mib;
	         }),
	         724 * mib, memory_limit::job_object, "job limit"},
	        {"job limit, a peak behind the process's own commit",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = job_memory;
		         a.job_limit = gib;
		         a.job_peak = 10 * mib;
		         a.committed = 300 * mib;
	         }),
	         724 * mib, memory_limit::job_object, "job limit"},
	        {"both job limits, the job's tighter",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = process_memory | job_memory;
		         a.process_limit = 3 * gib;
		         a.job_limit = 4 * gib;
		         a.job_peak = 3 * gib;
		         a.committed = gib;
	         }),
	         gib, memory_limit::job_object, "job limit"},
	        {"both job limits, the process's tighter",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = process_memory | job_memory;
		         a.process_limit = 2 * gib;
		         a.job_limit = 8 * gib;
		         a.job_peak = 2 * gib;
		         a.committed = gib;
	         }),
	         gib, memory_limit::job_object, "process limit"},
	        // Figures beside flags that are not set limit nothing.
	        {"job without memory limits", with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
		                   JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
		         a.process_limit = mib;
		         a.job_limit = mib;
		         a.committed_read = false;
	         }),
	         12 * gib, memory_limit::commit_limit, ""},
	        {"job limit looser than the commit headroom",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = job_memory;
		         a.job_limit = 64 * gib;
		         a.job_peak = gib;
	         }),
	         12 * gib, memory_limit::commit_limit, ""},
	        {"job that cannot be queried",
	         with([](system_answers &a) { a.job = job_answer::unknown; }),
	         unread, memory_limit::held, "cannot query the job object"},
	        {"job that cannot be queried, less free memory than the "
	         "fallback",
	         with([](system_answers &a) {
		         a.job = job_answer::unknown;
		         a.free_memory = mib;
	         }),
	         mib, memory_limit::held, "cannot query the job object"},
	        {"process limit, commit that cannot be read",
	         with([](system_answers &a) {
		         a.job = job_answer::limits;
		         a.flags = process_memory;
		         a.process_limit = 64 * gib;
		         a.committed_read = false;
	         }),
	         unread, memory_limit::held,
	         "cannot read the committed memory"},
	        {"memory status that cannot be read",
	         with([](system_answers &a) { a.status_read = false; }), unread,
	         memory_limit::held, "cannot read the memory status"},
	        {"memory status that cannot be read, a job limit below the "
	         "fallback",
	         with([](system_answers &a) {
		         a.status_read = false;
		         a.job = job_answer::limits;
		         a.flags = process_memory;
		         a.process_limit = 102 * mib;
	         }),
	         2 * mib, memory_limit::held, "cannot read the memory status"},
	};
	for (auto const &c : cases) {
		answers = c.system;
		memory_budget const budget =
		        windows_budget(fake_status, fake_job, fake_committed,
		                       fake_job_committed);
		EXPECT_EQ(budget.bytes, c.bytes) << c.name;
		EXPECT_EQ(budget.limit, c.limit) << c.name;
		EXPECT_EQ(std::string(budget.detail), c.detail) << c.name;
	}
}

// The job's commit, summed over the processes of its list.
TEST(windows_budget, job_committed_is_the_sum_of_a_whole_list)
{
	// A process's commit is a thousand times its identifier; 13 cannot
	// be opened.
	auto const process = [](ULONG_PTR id, std::uint64_t *bytes) {
		*bytes = id * 1000;
		return id != 13;
	};
	ULONG_PTR const ids[] = {4, 8, 13};
	struct {
		char const *name;
		DWORD listed;
		DWORD assigned;
		bool read;
		std::uint64_t bytes;
	} const cases[] = {
	        {"two processes", 2, 2, true, 12000},
	        {"no process listed", 0, 0, true, 0},
	        {"a list cut short", 2, 3, false, 0},
	        {"a process that cannot be opened", 3, 3, false, 0},
	};
	for (auto const &c : cases) {
		std::uint64_t bytes = 0;
		EXPECT_EQ(job_committed(ids, c.listed, c.assigned, process,
		                        &bytes),
		          c.read)
		        << c.name;
		if (c.read) {
			EXPECT_EQ(bytes, c.bytes) << c.name;
		}
	}
}

TEST(windows_budget, reads_this_system)
{
	// Every query works here: were one of them asked wrongly, the budget
	// would fall back to what could not be read.
	memory_budget const budget = find_memory_budget();
	EXPECT_NE(budget.limit, memory_limit::held) << budget.detail;
	EXPECT_NE(budget.limit, memory_limit::none);
	EXPECT_GT(budget.bytes, 64 * mib);
}

} // namespace
