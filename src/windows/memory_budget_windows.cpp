// Finds how much more memory a Windows process can get, from the system's
// memory status and the limits of the job object that it runs in.
//
// A job's memory limit is on committed memory, of each process or of all of
// them together, and a commit beyond it fails however much memory is free.
// A limit that applies but cannot be read is never taken as no limit: the
// budget then falls back to what any process is promised for its stack.
#include "memory_budget_windows.hpp"

#include "memory_budget.hpp"
#include "unsigned_arithmetic.hpp"

#include <stdint.h>

#include <windows.h>

#include <psapi.h>

namespace {

memory_budget unread(char const *what)
{
	return held_to_fallback(no_memory_limit, what);
}

bool read_memory_status(MEMORYSTATUSEX *status)
{
	status->dwLength = sizeof *status;
	return GlobalMemoryStatusEx(status) != 0;
}

job_answer read_job_limits(JOBOBJECT_EXTENDED_LIMIT_INFORMATION *limits)
{
	BOOL in_job = FALSE;
	if (IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) == 0) {
		return job_answer::unknown;
	}
	if (in_job == FALSE) {
		return job_answer::no_job;
	}
	// A null handle names the job that the process runs in.
	DWORD length = 0;
	if (QueryInformationJobObject(nullptr,
	                              JobObjectExtendedLimitInformation, limits,
	                              sizeof *limits, &length) == 0) {
		return job_answer::unknown;
	}
	return job_answer::limits;
}

bool private_bytes(HANDLE process, uint64_t *bytes)
{
	PROCESS_MEMORY_COUNTERS_EX counters{};
	counters.cb = sizeof counters;
	// The extended counters are asked for through the plain ones' type,
	// with their own size.
	if (K32GetProcessMemoryInfo(
	            process,
	            reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
	            sizeof counters) == 0) {
		return false;
	}
	*bytes = counters.PrivateUsage;
	return true;
}

bool read_committed(uint64_t *bytes)
{
	return private_bytes(GetCurrentProcess(), bytes);
}

bool read_process_committed(ULONG_PTR id, uint64_t *bytes)
{
	if (id > MAXDWORD) {
		return false;
	}
	HANDLE const process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION,
	                                   FALSE, static_cast<DWORD>(id));
	if (process == nullptr) {
		return false;
	}
	bool const read = private_bytes(process, bytes);
	CloseHandle(process);
	return read;
}

// Room for the identifiers of a job of this many processes; a larger job's
// list does not fit, and its peak stands in for what it holds.
constexpr DWORD listed_processes = 256;

struct job_process_list {
	JOBOBJECT_BASIC_PROCESS_ID_LIST list;
	ULONG_PTR more[listed_processes - 1];
};

// What the job's processes have committed now, their private bytes summed.
// The job's own figure, the JobMemory of a limit violation's information,
// is documented only for a notification limit that was exceeded.
bool read_job_committed(uint64_t *bytes)
{
	// A null handle names the job that the process runs in.
	job_process_list job_processes{};
	if (QueryInformationJobObject(nullptr, JobObjectBasicProcessIdList,
	                              &job_processes, sizeof job_processes,
	                              nullptr) == 0) {
		return false;
	}
	return job_committed(job_processes.list.ProcessIdList,
	                     job_processes.list.NumberOfProcessIdsInList,
	                     job_processes.list.NumberOfAssignedProcesses,
	                     read_process_committed, bytes);
}

} // namespace

bool job_committed(ULONG_PTR const *ids, DWORD listed, DWORD assigned,
                   process_committed_query query_process, uint64_t *bytes)
{
	if (listed < assigned) {
		return false;
	}
	uint64_t sum = 0;
	for (DWORD i = 0; i < listed; i++) {
		uint64_t one = 0;
		if (!query_process(ids[i], &one)) {
			return false;
		}
		sum += one;
	}
	*bytes = sum;
	return true;
}

memory_budget job_budget(job_limits_query query_limits,
                         committed_query query_committed,
                         committed_query query_job)
{
	JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
	switch (query_limits(&limits)) {
	case job_answer::no_job:
		return no_memory_limit;
	case job_answer::unknown:
		return unread("cannot query the job object");
	case job_answer::limits:
		break;
	}
	DWORD const flags = limits.BasicLimitInformation.LimitFlags;
	bool const per_process = (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0;
	bool const whole_job = (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0;
	memory_budget budget = no_memory_limit;
	if (!per_process && !whole_job) {
		return budget;
	}
	uint64_t committed = 0;
	if (!query_committed(&committed)) {
		return unread("cannot read the committed memory");
	}
	if (per_process) {
		tighten(&budget, headroom(limits.ProcessMemoryLimit, committed),
		        memory_limit::job_object, "process limit");
	}
	if (whole_job) {
		// This process's own commit is part of the job's, should the
		// job's figure lag behind it.
		uint64_t used = 0;
		if (!query_job(&used)) {
			used = limits.PeakJobMemoryUsed;
		}
		tighten(&budget,
		        headroom(limits.JobMemoryLimit,
		                 used > committed ? used : committed),
		        memory_limit::job_object, "job limit");
	}
	return budget;
}

memory_budget windows_budget(memory_status_query query_status,
                             job_limits_query query_limits,
                             committed_query query_committed,
                             committed_query query_job)
{
	memory_budget budget = no_memory_limit;
	MEMORYSTATUSEX status{};
	bool const have_status = query_status(&status);
	if (have_status) {
		tighten(&budget, status.ullAvailPhys,
		        memory_limit::free_memory);
		// What the process can still commit: the system's commit
		// limit, physical memory and paging files, less what is
		// committed already.
		tighten(&budget, status.ullAvailPageFile,
		        memory_limit::commit_limit);
		tighten(&budget, status.ullAvailVirtual,
		        memory_limit::address_space);
	}
	memory_budget const job =
	        job_budget(query_limits, query_committed, query_job);
	if (!have_status || job.limit == memory_limit::held) {
		// What could be read still holds below the fallback, which
		// names what could not be read.
		uint64_t const bytes =
		        job.bytes < budget.bytes ? job.bytes : budget.bytes;
		memory_budget fallback = have_status ? job
		                                     : unread("cannot read the "
		                                              "memory status");
		if (bytes < fallback.bytes) {
			fallback.bytes = bytes;
		}
		return fallback;
	}
	tighten(&budget, job.bytes, job.limit, job.detail);
	return budget;
}

memory_budget find_memory_budget()
{
	return windows_budget(read_memory_status, read_job_limits,
	                      read_committed, read_job_committed);
}

// The system commits a fiber's stack as it grows and asks nothing of the
// program, so this is never called during a run; it is the budget itself.
memory_budget recheck_memory_budget()
{
	return find_memory_budget();
}
