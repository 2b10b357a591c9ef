// For death tests that check several things in their child process.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <initializer_list>

struct child_check {
	bool holds;
	char const *what;
};

// Ends the child: each check that does not hold is named on standard error,
// which the failed test shows, and the status is 1 when any did not.
[[noreturn]] inline void exit_with(std::initializer_list<child_check> checks)
{
	int failed = 0;
	for (auto const &check : checks) {
		if (!check.holds) {
			std::fprintf(stderr, "does not hold: %s\n", check.what);
			++failed;
		}
	}
	std::fflush(stderr);
	_exit(failed == 0 ? 0 : 1);
}
