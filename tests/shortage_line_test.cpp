// Unit table for the shortage line: what each limit is called in it, and its
// detail shown safely.  The line is the one that reaches standard error,
// caught in a file.
#include "diagnostics.hpp"
#include "memory_budget.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// What report_shortage() writes to standard error.
std::string shortage_line(memory_limit limit, char const *detail)
{
	std::FILE *const file = std::tmpfile();
	EXPECT_NE(file, nullptr);
	if (file == nullptr) {
		return "";
	}
	int const saved = dup(2);
	dup2(fileno(file), 2);
	report_shortage({1000, 20 << 10, 10 << 10, limit, detail},
	                estimate::about);
	dup2(saved, 2);
	close(saved);
	std::string text;
	std::rewind(file);
	for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
		text += static_cast<char>(c);
	}
	std::fclose(file);
	return text;
}

TEST(shortage_line, names_the_limit_that_binds)
{
	struct {
		memory_limit limit;
		char const *detail;
		char const *named;
	} const cases[] = {
	        {memory_limit::free_memory, "", " (free memory)"},
	        {memory_limit::commit_limit, "", " (commit limit)"},
	        {memory_limit::cgroup, "/user.slice/job",
	         " (cgroup /user.slice/job)"},
	        // memory.max goes unnamed; memory.high is named after the
	        // path, which is escaped the same.
	        {memory_limit::cgroup_high, "/t", " (cgroup /t, memory.high)"},
	        {memory_limit::cgroup_high, "/a\tb,c",
	         R"( (cgroup /a\tb,c, memory.high))"},
	        {memory_limit::ulimit_v, "", " (ulimit -v)"},
	        {memory_limit::ulimit_d, "", " (ulimit -d)"},
	        {memory_limit::job_object, "", " (job object)"},
	        {memory_limit::address_space, "", " (address space)"},
	        {memory_limit::held, "cannot read /proc/meminfo",
	         " (stack limit: cannot read /proc/meminfo)"},
	        {memory_limit::job_object, "process limit",
	         " (job object: process limit)"},
	        {memory_limit::none, "", ""},
	        // A cgroup's name is anyone's choice: one that would rewrite
	        // the terminal's line, control bytes as C escapes, a
	        // backslash doubled, UTF-8 as it is.
	        {memory_limit::cgroup, "/\x1b[2K\rfake\a",
	         R"( (cgroup /\033[2K\rfake\a))"},
	        {memory_limit::cgroup, "/a\tb\nc\x01\x1f\x7f\b\v\f",
	         R"( (cgroup /a\tb\nc\001\037\177\b\v\f))"},
	        {memory_limit::cgroup, "/a\\033b/caf\xc3\xa9",
	         " (cgroup /a\\\\033b/caf\xc3\xa9)"},
	};
	for (auto const &c : cases) {
		EXPECT_EQ(shortage_line(c.limit, c.detail),
		          std::string("factorial: 1000 needs about 20 KiB; "
		                      "about 10 KiB is available") +
		                  c.named + "\n")
		        << static_cast<int>(c.limit);
	}
}

} // namespace
