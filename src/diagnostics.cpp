// Error lines built without stdio, so that a signal handler can write them
// and a line never reaches standard error in pieces.
#include "diagnostics.hpp"

#include "error_output.hpp"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace {

// Writes n in decimal to end just before end, and returns where it starts.
char *decimal(char *end, uint64_t n)
{
	do {
		*--end = static_cast<char>('0' + n % 10);
		n /= 10;
	} while (n != 0);
	return end;
}

// Longer than any line below: the numbers are bounded, a cgroup's path
// is at most PATH_MAX, four times that escaped, and a reason from strerror
// is cut at the end of the buffer, never overrun.
constexpr size_t line_size = 4 * PATH_MAX + 256;
// Kept free at the end of the line for the longest line end, "\r\n".
constexpr size_t line_end_room = 2;

// The one line being written, static: a run must work on an ordinary stack
// of 16 KiB, and on the fault handler's.
char *line_buffer()
{
	static char line[line_size];
	return line;
}

// Appends to the line, dropping what does not fit.
class line_writer {
public:
	line_writer()
	{
		put("factorial: ");
	}

	line_writer &put(char const *text)
	{
		while (*text != '\0' && end_ < line_size - line_end_room) {
			line_[end_++] = *text++;
		}
		return *this;
	}

	// Puts a detail, such as a cgroup's path, which anyone who names a
	// cgroup chooses: control bytes as C escapes, so that none can move
	// the terminal's cursor or end the line, and a backslash doubled, so
	// that the escapes read back as they were.  Every other byte, UTF-8
	// included, goes as it is.
	line_writer &put_escaped(char const *text)
	{
		static char const named[] = "abtnvfr"; // \a (7) to \r (13)
		for (; *text != '\0'; ++text) {
			auto const c = static_cast<unsigned char>(*text);
			char escape[5] = {'\\', static_cast<char>(c), '\0'};
			if (c >= 7 && c <= 13) {
				escape[1] = named[c - 7];
			} else if (c < 0x20 || c == 0x7f) {
				escape[1] = static_cast<char>('0' + (c >> 6U));
				escape[2] =
				        static_cast<char>('0' + (c >> 3U & 7U));
				escape[3] = static_cast<char>('0' + (c & 7U));
				escape[4] = '\0';
			} else if (c != '\\') {
				char const plain[2] = {static_cast<char>(c),
				                       '\0'};
				put(plain);
				continue;
			}
			put(escape);
		}
		return *this;
	}

	line_writer &put(uint64_t n)
	{
		char digits[24];
		digits[sizeof digits - 1] = '\0';
		return put(decimal(digits + sizeof digits - 1, n));
	}

	line_writer &put_bytes(uint64_t bytes, rounding how)
	{
		char text[24];
		format_bytes(text, bytes, how);
		return put(text);
	}

	// Ends the line and writes it in one piece.
	void send()
	{
		for (char const *p = error_line_end; *p != '\0';) {
			line_[end_++] = *p++;
		}
		write_standard_error(line_, end_);
		end_ = 0;
	}

private:
	char *line_ = line_buffer();
	size_t end_ = 0;
};

// The name of a limit in the shortage line, a bare word or two.
char const *limit_name(memory_limit limit)
{
	switch (limit) {
	case memory_limit::none:
		break;
	case memory_limit::free_memory:
		return "free memory";
	case memory_limit::commit_limit:
		return "commit limit";
	case memory_limit::cgroup:
	case memory_limit::cgroup_high:
		return "cgroup";
	case memory_limit::ulimit_v:
		return "ulimit -v";
	case memory_limit::ulimit_d:
		return "ulimit -d";
	case memory_limit::job_object:
		return "job object";
	case memory_limit::address_space:
		return "address space";
	case memory_limit::held:
		return "stack limit";
	}
	return "";
}

// What comes between a limit's name and its detail: a cgroup's path
// follows its name as a file follows a command, a reason or which of a
// job's limits follows a colon.
char const *detail_separator(memory_limit limit)
{
	return limit == memory_limit::cgroup ||
	                       limit == memory_limit::cgroup_high
	               ? " "
	               : ": ";
}

} // namespace

char *format_bytes(char *out, uint64_t bytes, rounding how)
{
	static char const *const units[] = {"bytes", "KiB", "MiB", "GiB",
	                                    "TiB",   "PiB", "EiB"};
	size_t unit = 0;
	uint64_t scale = 1;
	while (unit + 1 < sizeof units / sizeof *units &&
	       bytes / scale >= 1024) {
		scale *= 1024;
		++unit;
	}
	// Below ten of a unit in tenths, else in whole units, cut or raised to
	// the next one; the remainder is below 2^60, so ten times it does not
	// overflow.
	uint64_t const whole = bytes / scale;
	uint64_t const rest = bytes % scale;
	bool const tenths = unit > 0 && whole < 10;
	uint64_t shown = tenths ? whole * 10 + rest * 10 / scale : whole;
	if (how == rounding::up && (tenths ? rest * 10 % scale : rest) != 0) {
		++shown;
	}
	char digits[24];
	char *p = digits + sizeof digits;
	*--p = '\0';
	if (tenths) {
		*--p = static_cast<char>('0' + shown % 10);
		*--p = '.';
		shown /= 10;
	}
	p = decimal(p, shown);
	while (*p != '\0') {
		*out++ = *p++;
	}
	*out++ = ' ';
	for (char const *u = units[unit]; *u != '\0';) {
		*out++ = *u++;
	}
	*out = '\0';
	return out;
}

void report(char const *what)
{
	line_writer().put(what).send();
}

void report_errno(char const *what, int error)
{
	line_writer().put(what).put(": ").put(strerror(error)).send();
}

void report_shortage(memory_shortage const &shortage, estimate how)
{
	memory_limit const limit = shortage.limit;
	char const *const detail = shortage.detail;
	line_writer out;
	out.put(static_cast<uint64_t>(shortage.levels))
	        .put(how == estimate::at_least ? " needs at least "
	                                       : " needs about ")
	        .put_bytes(shortage.needed, rounding::up)
	        .put("; about ")
	        .put_bytes(shortage.available, rounding::down)
	        .put(" is available");
	if (limit != memory_limit::none) {
		out.put(" (").put(limit_name(limit));
		if (*detail != '\0') {
			out.put(detail_separator(limit)).put_escaped(detail);
		}
		// memory.max is the limit a cgroup is known by; memory.high is
		// named, so that a user raises the one that binds.
		if (limit == memory_limit::cgroup_high) {
			out.put(", memory.high");
		}
		out.put(")");
	}
	out.send();
}

namespace {

// "N needs WHAT X, which the system refused: REASON"; no X where bytes is
// 0.
void report_refused(int64_t levels, char const *what, uint64_t bytes, int error)
{
	line_writer out;
	out.put(static_cast<uint64_t>(levels)).put(what);
	if (bytes != 0) {
		out.put_bytes(bytes, rounding::up);
	}
	out.put(", which the system refused: ").put(strerror(error)).send();
}

} // namespace

void report_refusal(int64_t levels, uint64_t needed, int error)
{
	report_refused(levels, " needs at least ", needed, error);
}

void report_signal_stack_refusal(int64_t levels, uint64_t bytes, int error)
{
	report_refused(levels, " needs a signal stack of ", bytes, error);
}

void report_handler_refusal(int64_t levels, int error)
{
	report_refused(levels, " needs its fault handler", 0, error);
}
