// Runs a command with one system call made to fail, for the end-to-end rows
// of failures that only the system can cause: a close of standard output
// that reports a lost write, as NFS may, or an alternate signal stack that
// the system will not install.
//
// usage: deny_syscall CALL FIRST-ARGUMENT|- ERRNO COMMAND [ARGUMENT...]
//
// CALL fails with ERRNO, for every first argument or only for FIRST-ARGUMENT;
// every other call goes through.  The filter is seccomp's, which the command
// inherits through exec and cannot drop.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_I386;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
constexpr std::uint32_t this_arch = AUDIT_ARCH_PPC64LE;
#else
#error "deny_syscall: add this architecture's AUDIT_ARCH"
#endif

struct named {
	char const *name;
	long value;
};

named const calls[] = {
        {"close", SYS_close},
        {"sigaltstack", SYS_sigaltstack},
};

named const errors[] = {
        {"EIO", EIO},
        {"EPERM", EPERM},
        {"ENOMEM", ENOMEM},
};

template <std::size_t size>
long lookup(named const (&table)[size], char const *name)
{
	for (auto const &entry : table) {
		if (std::strcmp(entry.name, name) == 0) {
			return entry.value;
		}
	}
	return -1;
}

sock_filter statement(std::uint16_t code, std::uint32_t k)
{
	return sock_filter{code, 0, 0, k};
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true,
                 std::uint8_t if_false)
{
	return sock_filter{code, if_true, if_false, k};
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 5) {
		std::fprintf(stderr,
		             "usage: deny_syscall CALL FIRST-ARGUMENT|- "
		             "ERRNO COMMAND [ARGUMENT...]\n");
		return 2;
	}
	long const call = lookup(calls, argv[1]);
	long const error = lookup(errors, argv[3]);
	if (call < 0 || error < 0) {
		std::fprintf(stderr, "deny_syscall: unknown call or errno\n");
		return 2;
	}
	bool const any_argument = std::strcmp(argv[2], "-") == 0;
	char *end = nullptr;
	auto const argument = static_cast<std::uint32_t>(
	        any_argument ? 0 : std::strtoul(argv[2], &end, 10));
	if (!any_argument && (end == argv[2] || *end != '\0')) {
		std::fprintf(stderr, "deny_syscall: not a number: %s\n",
		             argv[2]);
		return 2;
	}

	// A call of another architecture, as through the i386 entry of an
	// x86-64 kernel, is let through: the program makes none.  An x32
	// call shares the architecture but carries __X32_SYSCALL_BIT in its
	// number, which then matches no call below, and goes through too.
	std::vector<sock_filter> program = {
	        statement(BPF_LD | BPF_W | BPF_ABS,
	                  offsetof(seccomp_data, arch)),
	        jump(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
	        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	        jump(BPF_JMP | BPF_JEQ | BPF_K,
	             static_cast<std::uint32_t>(call), 1, 0),
	        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	if (!any_argument) {
		// The low half of the first argument, which is all that a
		// descriptor has.
		program.push_back(statement(BPF_LD | BPF_W | BPF_ABS,
		                            offsetof(seccomp_data, args[0])));
		program.push_back(
		        jump(BPF_JMP | BPF_JEQ | BPF_K, argument, 1, 0));
		program.push_back(
		        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	}
	program.push_back(statement(BPF_RET | BPF_K,
	                            SECCOMP_RET_ERRNO |
	                                    (static_cast<std::uint32_t>(error) &
	                                     SECCOMP_RET_DATA)));
	sock_fprog const filter = {static_cast<unsigned short>(program.size()),
	                           program.data()};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
		std::perror("deny_syscall: seccomp");
		return 2;
	}
	execvp(argv[4], argv + 4);
	std::perror("deny_syscall: exec");
	return 127;
}
