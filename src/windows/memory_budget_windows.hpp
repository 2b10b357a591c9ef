// The parts of the Windows memory budget that can be tried on made-up answers
// of the system.
#pragma once

#include "memory_budget.hpp"

#include <stdint.h>

#include <windows.h>

// Fills in the system's memory status; false when it cannot be read.
using memory_status_query = bool (*)(MEMORYSTATUSEX *status);

// What a question about the job of the process brings back.
enum class job_answer {
	no_job,  // the process runs in no job
	limits,  // the job's limits are filled in
	unknown, // the question could not be answered
};

// Asks for the extended limits of the job that the process runs in.
using job_limits_query =
        job_answer (*)(JOBOBJECT_EXTENDED_LIMIT_INFORMATION *limits);

// Tells the memory that the process has committed, its private bytes;
// false when that cannot be told.
using committed_query = bool (*)(uint64_t *bytes);

// Tells the memory that the process with the given identifier has
// committed; false when that cannot be told, as for a process that this one
// may not open.
using process_committed_query = bool (*)(ULONG_PTR process, uint64_t *bytes);

// The memory that the processes of a job's list have committed together, as
// the system gave the list: listed of them in ids, of assigned in the job.
// False when the list is not whole or a process's commit cannot be told.
bool job_committed(ULONG_PTR const *ids, DWORD listed, DWORD assigned,
                   process_committed_query query_process, uint64_t *bytes);

// The headroom under the memory limits of the process's job: the limit on
// each process less what this one has committed, and the limit on the whole
// job less what the job has committed now, read through query_job.  Where
// that cannot be read, the most that the job has committed at once so far
// stands in for it: never less than it holds now, but in a job that has
// given memory back, more.  no_memory_limit when the process runs in no job
// or the job limits no memory; held, with unread_budget_bytes and
// what could not be read, when a limit may apply that cannot be read.
memory_budget job_budget(job_limits_query query_limits,
                         committed_query query_committed,
                         committed_query query_job);

// The least of the available physical memory, the commit headroom, the free
// address space and the job's limits, each read through its query; as
// above, a figure that cannot be read gives held, and then what
// could be read still lowers unread_budget_bytes.
memory_budget windows_budget(memory_status_query query_status,
                             job_limits_query query_limits,
                             committed_query query_committed,
                             committed_query query_job);
