// Times whole runs of a program fed one input: median wall time and peak
// memory.
//
// usage: process_timer RUNS INPUT PROGRAM...
//
// Each run starts a PROGRAM with INPUT and a line end on standard input and
// standard output on /dev/null, and is timed from just before the spawn to
// the return of wait4.  The programs take turns, run by run, so that a
// change in the machine's load falls on all of them alike.  Prints a line a
// program: its path, runs, median and minimum seconds, and the largest peak
// resident size in KiB that any of its runs reached.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now()
{
	timespec t{};
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<double>(t.tv_sec) +
	       static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void die(char const *what)
{
	std::fprintf(stderr, "process_timer: %s: %s\n", what,
	             std::strerror(errno));
	std::exit(2);
}

struct program_times {
	char *path;
	std::vector<double> times;
	long peak_kib = 0;
};

// Runs path once on in and returns its wall time, or exits on a failure.
double run_once(program_times &p, int in, int out)
{
	if (lseek(in, 0, SEEK_SET) != 0) {
		die("lseek");
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, in, 0);
	posix_spawn_file_actions_adddup2(&actions, out, 1);
	char *argv[] = {p.path, nullptr};

	double const start = now();
	pid_t pid = 0;
	if (posix_spawn(&pid, p.path, &actions, nullptr, argv, environ) != 0) {
		die(p.path);
	}
	int status = 0;
	rusage usage{};
	if (wait4(pid, &status, 0, &usage) != pid) {
		die("wait4");
	}
	double const elapsed = now() - start;
	posix_spawn_file_actions_destroy(&actions);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		std::fprintf(stderr, "process_timer: %s failed (status %d)\n",
		             p.path, status);
		std::exit(1);
	}
	p.peak_kib = std::max(p.peak_kib, usage.ru_maxrss);
	return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 4) {
		std::fprintf(stderr,
		             "usage: process_timer RUNS INPUT PROGRAM...\n");
		return 2;
	}
	long const runs = std::strtol(argv[1], nullptr, 10);
	std::string const input = std::string(argv[2]) + "\n";
	std::vector<program_times> programs;
	for (int i = 3; i < argc; ++i) {
		programs.push_back({argv[i], {}, 0});
	}

	// The input sits in a file so that no writer process shares the timing.
	char path[] = "/tmp/process_timer.XXXXXX";
	int const in = mkstemp(path);
	if (in < 0) {
		die("mkstemp");
	}
	unlink(path);
	if (write(in, input.data(), input.size()) !=
	    static_cast<ssize_t>(input.size())) {
		die("write");
	}
	int const out = open("/dev/null", O_WRONLY);
	if (out < 0) {
		die("/dev/null");
	}

	for (long i = 0; i < runs; ++i) {
		for (auto &p : programs) {
			p.times.push_back(run_once(p, in, out));
		}
	}
	for (auto &p : programs) {
		std::sort(p.times.begin(), p.times.end());
		std::printf("%s %ld %.6f %.6f %ld\n", p.path, runs,
		            p.times[p.times.size() / 2], p.times.front(),
		            p.peak_kib);
	}
	return 0;
}
