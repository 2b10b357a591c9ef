// Runs a command with one system call made to fail, for the end-to-end rows
// of failures that only the system can cause: a close of standard output
// that reports a lost write, as NFS may, an alternate signal stack or a
// handler that the system will not install, or a step of the stack that it
// will not open.
//
// usage: deny_syscall CALL[#N] [INDEX=]ARGUMENT|- ERRNO COMMAND [ARGUMENT...]
//
// CALL fails with ERRNO, for every first argument or only for ARGUMENT, or
// for the argument at INDEX (0 to 5) that is ARGUMENT; every other call goes
// through.  With #N only the Nth of the calls that match fails.  The filter
// is seccomp's, which the command inherits through exec and cannot drop; a
// filter cannot count, so for #N it hands each matching call to this
// helper, which answers for it from outside the command.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
        {"mprotect", SYS_mprotect},
        {"madvise", SYS_madvise},
        {"sigaction", SYS_rt_sigaction},
#ifdef SYS_mmap2
        // What the C library's mmap() makes on a 32-bit ABI.
        {"mmap", SYS_mmap2},
#else
        {"mmap", SYS_mmap},
#endif
};

named const errors[] = {
        {"EIO", EIO},       {"EPERM", EPERM},   {"ENOMEM", ENOMEM},
        {"EINVAL", EINVAL}, {"EFAULT", EFAULT},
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

// A whole number in text, or -1.
long number_of(char const *text)
{
	char *end = nullptr;
	errno = 0;
	long const n = std::strtol(text, &end, 10);
	return end == text || *end != '\0' || errno != 0 || n < 0 ? -1 : n;
}

// A message of one byte that carries one descriptor.
struct descriptor_message {
	char data = 0;
	iovec io{&data, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr message{};

	descriptor_message()
	{
		message.msg_iov = &io;
		message.msg_iovlen = 1;
		message.msg_control = control;
		message.msg_controllen = sizeof control;
	}
	descriptor_message(descriptor_message const &) = delete;
	descriptor_message &operator=(descriptor_message const &) = delete;
	descriptor_message(descriptor_message &&) = delete;
	descriptor_message &operator=(descriptor_message &&) = delete;
	~descriptor_message() = default;
};

// Sends a descriptor over a socket.
bool send_descriptor(int socket, int descriptor)
{
	descriptor_message sent;
	cmsghdr *const header = CMSG_FIRSTHDR(&sent.message);
	header->cmsg_level = SOL_SOCKET;
	header->cmsg_type = SCM_RIGHTS;
	header->cmsg_len = CMSG_LEN(sizeof(int));
	std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
	return sendmsg(socket, &sent.message, 0) == 1;
}

// The descriptor that the other end sent, or -1.
int receive_descriptor(int socket)
{
	descriptor_message received;
	if (recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC) != 1) {
		return -1;
	}
	cmsghdr *const header = CMSG_FIRSTHDR(&received.message);
	if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
		return -1;
	}
	int descriptor = -1;
	std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
	return descriptor;
}

// Ends as the child ended: with its status, or by its signal.
[[noreturn]] void end_as(int status)
{
	if (WIFSIGNALED(status)) {
		std::signal(WTERMSIG(status), SIG_DFL);
		std::raise(WTERMSIG(status));
	}
	std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Answers the calls that the child's filter hands over until the child
// ends: the nth fails with error, the others go on as they were made.
[[noreturn]] void answer_calls(int listener, pid_t child, long nth, int error)
{
	seccomp_notif_sizes sizes = {};
	if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
		std::perror("deny_syscall: seccomp");
		kill(child, SIGKILL);
	}
	// The kernel's records may be longer than this header's.
	std::vector<char> request(std::max<std::size_t>(sizes.seccomp_notif,
	                                                sizeof(seccomp_notif)));
	std::vector<char> response(std::max<std::size_t>(
	        sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
	long seen = 0;
	for (;;) {
		int status = 0;
		if (waitpid(child, &status, WNOHANG) == child) {
			end_as(status);
		}
		pollfd ready = {listener, POLLIN, 0};
		if (poll(&ready, 1, 20) <= 0 || (ready.revents & POLLIN) == 0) {
			continue;
		}
		std::fill(request.begin(), request.end(), 0);
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request.data()) !=
		    0) {
			continue;
		}
		seccomp_notif call = {};
		std::memcpy(&call, request.data(), sizeof call);
		seccomp_notif_resp answer = {};
		answer.id = call.id;
		if (++seen == nth) {
			answer.error = -error;
		} else {
			answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		}
		std::fill(response.begin(), response.end(), 0);
		std::memcpy(response.data(), &answer, sizeof answer);
		// ENOENT: a signal (a stop, a handler) took the call back
		// before its answer, and the kernel makes it again once the
		// signal is dealt with.  That call is this one, not the next:
		// the one to fail then fails, and none is counted twice.  A
		// call whose caller has died meanwhile is simply gone.
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND,
		          response.data()) != 0 &&
		    errno == ENOENT) {
			--seen;
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 5) {
		std::fprintf(stderr,
		             "usage: deny_syscall CALL[#N] [INDEX=]ARGUMENT|- "
		             "ERRNO COMMAND [ARGUMENT...]\n");
		return 2;
	}
	std::string name = argv[1];
	long nth = 0;
	if (auto const hash = name.find('#'); hash != std::string::npos) {
		nth = number_of(name.c_str() + hash + 1);
		name.resize(hash);
	}
	long const call = lookup(calls, name.c_str());
	long const error = lookup(errors, argv[3]);
	if (call < 0 || error < 0 || nth < 0) {
		std::fprintf(stderr, "deny_syscall: unknown call or errno\n");
		return 2;
	}
	bool const any_argument = std::strcmp(argv[2], "-") == 0;
	std::string value = argv[2];
	long index = 0;
	if (auto const equals = value.find('='); equals != std::string::npos) {
		index = number_of(value.substr(0, equals).c_str());
		value.erase(0, equals + 1);
	}
	long const argument = any_argument ? 0 : number_of(value.c_str());
	if (argument < 0 || index < 0 || index > 5) {
		std::fprintf(stderr, "deny_syscall: not an argument: %s\n",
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
		// The low half of the argument, which is all that a descriptor
		// or a protection has.
		auto const offset = static_cast<std::uint32_t>(
		        offsetof(seccomp_data, args) +
		        static_cast<std::size_t>(index) *
		                sizeof(std::uint64_t));
		program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offset));
		program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K,
		                       static_cast<std::uint32_t>(argument), 1,
		                       0));
		program.push_back(
		        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	}
	program.push_back(
	        statement(BPF_RET | BPF_K,
	                  nth > 0 ? SECCOMP_RET_USER_NOTIF
	                          : SECCOMP_RET_ERRNO |
	                                    (static_cast<std::uint32_t>(error) &
	                                     SECCOMP_RET_DATA)));
	sock_fprog const filter = {static_cast<unsigned short>(program.size()),
	                           program.data()};
	if (nth == 0) {
		if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
		    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
			std::perror("deny_syscall: seccomp");
			return 2;
		}
		execvp(argv[4], argv + 4);
		std::perror("deny_syscall: exec");
		return 127;
	}

	// The child takes the filter, whose listener comes back here, and
	// makes no call that the filter hands over before its exec: both
	// descriptors close there.
	int sockets[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
		std::perror("deny_syscall: socketpair");
		return 2;
	}
	pid_t const child = fork();
	if (child < 0) {
		std::perror("deny_syscall: fork");
		return 2;
	}
	if (child == 0) {
		long const listener =
		        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
		                ? -1
		                : syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
		                          SECCOMP_FILTER_FLAG_NEW_LISTENER,
		                          &filter);
		if (listener < 0) {
			std::perror("deny_syscall: seccomp");
			_exit(2);
		}
		if (!send_descriptor(sockets[1], static_cast<int>(listener))) {
			_exit(2);
		}
		execvp(argv[4], argv + 4);
		std::perror("deny_syscall: exec");
		_exit(127);
	}
	close(sockets[1]);
	int const listener = receive_descriptor(sockets[0]);
	if (listener < 0) {
		int status = 0;
		waitpid(child, &status, 0);
		end_as(status);
	}
	answer_calls(listener, child, nth, static_cast<int>(error));
}
