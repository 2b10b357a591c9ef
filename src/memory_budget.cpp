// Finds how much more memory this process can get from /proc, the cgroup
// files and its resource limits.
//
// The answer decides whether a deep recursion may start, and it is wanted
// when the stack may be only a few kilobytes, so nothing here takes more than
// a few hundred bytes of it: every file is read a line at a time through one
// static buffer and every path is built in another.  Sizes are 64-bit on every
// target and saturate instead of wrapping, so that a 32-bit build reads the
// same limits as a 64-bit one.
#include "memory_budget.hpp"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

constexpr uint64_t no_limit = UINT64_MAX;

// cgroup v1 spells "no limit" as LONG_MAX rounded down to a page.
constexpr uint64_t v1_unlimited = 9223372036854771712U;

uint64_t smaller(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
}

uint64_t headroom(uint64_t limit, uint64_t used)
{
	return limit > used ? limit - used : 0;
}

uint64_t times(uint64_t a, uint64_t b)
{
	return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

uint64_t plus(uint64_t a, uint64_t b)
{
	return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The one open file and what has been read of it.  Lines are handed out in
// place, so a line lives until the next call of next_line().
char text[4096];
size_t text_start; // first byte not yet handed out
size_t text_end;   // end of what has been read
int text_fd = -1;

bool open_text(char const *path)
{
	do {
		text_fd = open(path, O_RDONLY | O_CLOEXEC);
	} while (text_fd < 0 && errno == EINTR);
	text_start = 0;
	text_end = 0;
	return text_fd >= 0;
}

void close_text()
{
	if (text_fd >= 0) {
		close(text_fd);
		text_fd = -1;
	}
}

// Returns the next line of the open file with its line end cut off, or null
// at the end of the file or on an error.  A line too long for the buffer is
// skipped whole: the lines wanted here are far shorter, and should one not
// be, its limit is merely not applied.
char *next_line()
{
	bool skipping = false;
	for (;;) {
		char *const begin = text + text_start;
		auto *const end = static_cast<char *>(
		        memchr(begin, '\n', text_end - text_start));
		if (end != nullptr) {
			*end = '\0';
			text_start = static_cast<size_t>(end + 1 - text);
			if (!skipping) {
				return begin;
			}
			skipping = false;
			continue;
		}

		memmove(text, begin, text_end - text_start);
		text_end -= text_start;
		text_start = 0;
		if (text_end == sizeof text - 1) {
			skipping = true;
			text_end = 0;
		}
		ssize_t n = 0;
		do {
			n = read(text_fd, text + text_end,
			         sizeof text - 1 - text_end);
		} while (n < 0 && errno == EINTR);
		if (n < 0) {
			return nullptr;
		}
		if (n == 0) {
			// The last line may lack its line end.
			if (text_end == 0 || skipping) {
				return nullptr;
			}
			text[text_end] = '\0';
			text_start = text_end;
			return text;
		}
		text_end += static_cast<size_t>(n);
	}
}

char *skip_blanks(char *p)
{
	while (*p == ' ' || *p == '\t') {
		++p;
	}
	return p;
}

// Reads the decimal digits at *p into *value, saturating, and moves *p past
// them; false when there are none.
bool parse_number(char **p, uint64_t *value)
{
	char *s = *p;
	uint64_t v = 0;
	for (; *s >= '0' && *s <= '9'; ++s) {
		auto const digit = static_cast<uint64_t>(*s - '0');
		v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
	}
	if (s == *p) {
		return false;
	}
	*p = s;
	*value = v;
	return true;
}

// A file that holds one number on its first line, such as memory.max; false
// when it is missing or holds anything else, "max" included.
bool read_number_file(char const *path, uint64_t *value)
{
	if (!open_text(path)) {
		return false;
	}
	char *p = next_line();
	bool ok = false;
	if (p != nullptr) {
		p = skip_blanks(p);
		ok = parse_number(&p, value) && *skip_blanks(p) == '\0';
	}
	close_text();
	return ok;
}

// One "Key: N kB" line of /proc/meminfo or /proc/self/status, in bytes.
struct proc_field {
	char const *key;
	uint64_t bytes;
	bool found;
};

// Fills in the fields that the file has in good form and leaves the others
// not found.
void read_fields(char const *path, proc_field *fields, size_t count)
{
	if (!open_text(path)) {
		return;
	}
	for (char *line = next_line(); line != nullptr; line = next_line()) {
		for (size_t i = 0; i < count; ++i) {
			size_t const length = strlen(fields[i].key);
			if (strncmp(line, fields[i].key, length) != 0 ||
			    line[length] != ':') {
				continue;
			}
			char *p = skip_blanks(line + length + 1);
			uint64_t n = 0;
			if (!parse_number(&p, &n)) {
				break;
			}
			p = skip_blanks(p);
			if (strcmp(p, "kB") == 0) {
				n = times(n, 1024);
			} else if (*p != '\0') {
				break;
			}
			fields[i].bytes = n;
			fields[i].found = true;
			break;
		}
	}
	close_text();
}

// Appends the n bytes of s to the string of length *length in dst[size];
// false when they do not fit.
bool append(char *dst, size_t size, size_t *length, char const *s, size_t n)
{
	if (n >= size - *length) {
		return false;
	}
	memcpy(dst + *length, s, n);
	*length += n;
	dst[*length] = '\0';
	return true;
}

char path[PATH_MAX];

// Puts a, b and c one after the other into path; false when the whole does
// not fit, which then sets no limit.
bool make_path(char const *a, char const *b, char const *c = "")
{
	size_t length = 0;
	return append(path, sizeof path, &length, a, strlen(a)) &&
	       append(path, sizeof path, &length, b, strlen(b)) &&
	       append(path, sizeof path, &length, c, strlen(c));
}

// Whether word is one of the comma-separated items of list.
bool has_item(char const *list, char const *word)
{
	size_t const length = strlen(word);
	for (char const *p = list;;) {
		char const *const comma = strchr(p, ',');
		size_t const n = comma != nullptr
		                         ? static_cast<size_t>(comma - p)
		                         : strlen(p);
		if (n == length && strncmp(p, word, n) == 0) {
			return true;
		}
		if (comma == nullptr) {
			return false;
		}
		p = comma + 1;
	}
}

// Cuts the next space-separated field off *cursor; null when none is left.
char *next_field(char **cursor)
{
	char *const field = *cursor;
	if (*field == '\0') {
		return nullptr;
	}
	char *const space = strchr(field, ' ');
	if (space != nullptr) {
		*space = '\0';
		*cursor = space + 1;
	} else {
		*cursor = field + strlen(field);
	}
	return field;
}

// mountinfo writes space, tab, line end and backslash in paths as \ooo.
void unescape(char *s)
{
	char *out = s;
	for (char const *in = s; *in != '\0'; ++out) {
		if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' &&
		    in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
		    in[3] <= '7') {
			*out = static_cast<char>((in[1] - '0') * 64 +
			                         (in[2] - '0') * 8 +
			                         (in[3] - '0'));
			in += 4;
		} else {
			*out = *in++;
		}
	}
	*out = '\0';
}

enum class cgroup_version { v1, v2 };

// The process's cgroup as /proc/self/cgroup names it.
char cgroup_path[PATH_MAX];
// Its directory under root, and the length of the part of that which is the
// mount point: the walk up to the ancestors stops there.
char cgroup_dir[PATH_MAX];
size_t cgroup_dir_length;
size_t mount_length;

// Finds the process's cgroup of the memory hierarchy in /proc/self/cgroup:
// "0::/path" for v2, the line that lists the memory controller for v1.
bool find_cgroup_path(char const *root, cgroup_version version)
{
	if (!make_path(root, "/proc/self/cgroup") || !open_text(path)) {
		return false;
	}
	bool found = false;
	for (char *line = next_line(); line != nullptr; line = next_line()) {
		// hierarchy-ID:controller-list:cgroup-path
		char *const controllers = strchr(line, ':');
		if (controllers == nullptr) {
			continue;
		}
		*controllers = '\0';
		char *const cgroup = strchr(controllers + 1, ':');
		if (cgroup == nullptr) {
			continue;
		}
		*cgroup = '\0';
		bool const wanted =
		        version == cgroup_version::v2
		                ? strcmp(line, "0") == 0 &&
		                          controllers[1] == '\0'
		                : has_item(controllers + 1, "memory");
		if (wanted) {
			size_t length = 0;
			found = append(cgroup_path, sizeof cgroup_path, &length,
			               cgroup + 1, strlen(cgroup + 1));
			break;
		}
	}
	close_text();
	return found;
}

// Whether a path has a ".." among its parts, as one outside the process's
// cgroup namespace does.
bool climbs(char const *p)
{
	for (; *p != '\0'; ++p) {
		if (p[0] == '/' && p[1] == '.' && p[2] == '.' &&
		    (p[3] == '/' || p[3] == '\0')) {
			return true;
		}
	}
	return false;
}

// Puts root, the mount point and the part of cgroup_path below the mount's
// own root together into cgroup_dir.  A path that is not below the mount's
// root, as when the process sits outside its cgroup namespace and sees its
// path start with "/..", leaves the mount point itself.
bool map_onto_mount(char const *root, char const *mount_root,
                    char const *mount_point)
{
	size_t length = 0;
	size_t point = strlen(mount_point);
	while (point > 0 && mount_point[point - 1] == '/') {
		--point;
	}
	if (!append(cgroup_dir, sizeof cgroup_dir, &length, root,
	            strlen(root)) ||
	    !append(cgroup_dir, sizeof cgroup_dir, &length, mount_point,
	            point)) {
		return false;
	}
	mount_length = length;

	size_t prefix = strlen(mount_root);
	while (prefix > 0 && mount_root[prefix - 1] == '/') {
		--prefix;
	}
	char const *below = "";
	if (strncmp(cgroup_path, mount_root, prefix) == 0 &&
	    (cgroup_path[prefix] == '/' || cgroup_path[prefix] == '\0') &&
	    !climbs(cgroup_path + prefix)) {
		below = cgroup_path + prefix;
	}
	size_t below_length = strlen(below);
	while (below_length > 0 && below[below_length - 1] == '/') {
		--below_length;
	}
	if (!append(cgroup_dir, sizeof cgroup_dir, &length, below,
	            below_length)) {
		return false;
	}
	cgroup_dir_length = length;
	return true;
}

// Finds the mount of the hierarchy in /proc/self/mountinfo, the first of
// type cgroup2 for v2 and the first cgroup mount of the memory controller for
// v1, and maps cgroup_path onto it.
bool find_cgroup_dir(char const *root, cgroup_version version)
{
	if (!make_path(root, "/proc/self/mountinfo") || !open_text(path)) {
		return false;
	}
	bool found = false;
	for (char *line = next_line(); line != nullptr; line = next_line()) {
		// id parent major:minor root mount-point options [optional
		// fields...] - type source super-options
		char *cursor = line;
		char *fields[5] = {};
		for (char *&field : fields) {
			field = next_field(&cursor);
		}
		if (fields[4] == nullptr || next_field(&cursor) == nullptr) {
			continue;
		}
		char *separator = next_field(&cursor);
		while (separator != nullptr && strcmp(separator, "-") != 0) {
			separator = next_field(&cursor);
		}
		char const *const type = next_field(&cursor);
		char const *const source = next_field(&cursor);
		char const *const options = next_field(&cursor);
		if (type == nullptr || source == nullptr ||
		    options == nullptr) {
			continue;
		}
		bool const wanted =
		        version == cgroup_version::v2
		                ? strcmp(type, "cgroup2") == 0
		                : strcmp(type, "cgroup") == 0 &&
		                          has_item(options, "memory");
		if (wanted) {
			unescape(fields[3]);
			unescape(fields[4]);
			found = map_onto_mount(root, fields[3], fields[4]);
			break;
		}
	}
	close_text();
	return found;
}

// A number from a file of the cgroup directory cut to its first length bytes.
bool read_cgroup_number(size_t length, char const *name, uint64_t *value)
{
	cgroup_dir[length] = '\0';
	return make_path(cgroup_dir, "/", name) &&
	       read_number_file(path, value);
}

// A "key N" line of memory.stat in the cgroup directory cut to its first
// length bytes.
bool read_stat(size_t length, char const *key, uint64_t *value)
{
	cgroup_dir[length] = '\0';
	if (!make_path(cgroup_dir, "/memory.stat") || !open_text(path)) {
		return false;
	}
	size_t const key_length = strlen(key);
	bool found = false;
	for (char *line = next_line(); line != nullptr; line = next_line()) {
		if (strncmp(line, key, key_length) == 0 &&
		    line[key_length] == ' ') {
			char *p = skip_blanks(line + key_length);
			found = parse_number(&p, value) &&
			        *skip_blanks(p) == '\0';
			break;
		}
	}
	close_text();
	return found;
}

// The headroom of the cgroup whose directory is the first length bytes of
// cgroup_dir.  A usage that cannot be read counts as none.
uint64_t level_headroom(cgroup_version version, size_t length)
{
	uint64_t limit = no_limit;
	uint64_t n = 0;
	if (version == cgroup_version::v2) {
		if (read_cgroup_number(length, "memory.max", &n)) {
			limit = n;
		}
	} else {
		if (read_cgroup_number(length, "memory.limit_in_bytes", &n) &&
		    n < v1_unlimited) {
			limit = n;
		}
		// The tightest limit of the leaf and its ancestors, some of
		// which a container may not see.
		if (length == cgroup_dir_length &&
		    read_stat(length, "hierarchical_memory_limit", &n) &&
		    n < v1_unlimited) {
			limit = smaller(limit, n);
		}
	}
	if (limit == no_limit) {
		return no_limit;
	}
	uint64_t used = 0;
	if (!read_cgroup_number(length,
	                        version == cgroup_version::v2
	                                ? "memory.current"
	                                : "memory.usage_in_bytes",
	                        &used)) {
		used = 0;
	}
	// The usage counts the page cache of files read and written, and the
	// kernel reclaims the inactive part of it before it runs out: that
	// much is still to be had, as container runtimes count it too.
	uint64_t inactive = 0;
	if (read_stat(length,
	              version == cgroup_version::v2 ? "inactive_file"
	                                            : "total_inactive_file",
	              &inactive)) {
		used = used > inactive ? used - inactive : 0;
	}
	return headroom(limit, used);
}

// The tightest headroom of the process's cgroup and its ancestors up to the
// root of the hierarchy as mounted.
uint64_t cgroup_headroom(char const *root, cgroup_version version)
{
	if (!find_cgroup_path(root, version) ||
	    !find_cgroup_dir(root, version)) {
		return no_limit;
	}
	uint64_t budget = no_limit;
	size_t length = cgroup_dir_length;
	for (;;) {
		budget = smaller(budget, level_headroom(version, length));
		if (length <= mount_length) {
			return budget;
		}
		do {
			--length;
		} while (length > mount_length && cgroup_dir[length] != '/');
	}
}

char const *or_empty(char const *root)
{
	return root != nullptr ? root : "";
}

} // namespace

uint64_t memory_budget_from_files(char const *root)
{
	root = or_empty(root);
	proc_field fields[] = {{"MemAvailable", 0, false},
	                       {"CommitLimit", 0, false},
	                       {"Committed_AS", 0, false}};
	if (make_path(root, "/proc/meminfo")) {
		read_fields(path, fields, sizeof fields / sizeof *fields);
	}

	uint64_t budget = no_limit;
	struct sysinfo info {};
	if (fields[0].found) {
		budget = fields[0].bytes;
	} else if (*root == '\0' && sysinfo(&info) == 0) {
		budget = times(plus(info.freeram, info.bufferram),
		               info.mem_unit != 0 ? info.mem_unit : 1);
	}

	// Under strict overcommit a mapping fails once the commit limit is
	// reached, however much memory is free.
	uint64_t mode = 0;
	if (make_path(root, "/proc/sys/vm/overcommit_memory") &&
	    read_number_file(path, &mode) && mode == 2 && fields[1].found &&
	    fields[2].found) {
		budget = smaller(budget,
		                 headroom(fields[1].bytes, fields[2].bytes));
	}

	budget = smaller(budget, cgroup_headroom(root, cgroup_version::v2));
	budget = smaller(budget, cgroup_headroom(root, cgroup_version::v1));
	return budget;
}

uint64_t memory_budget_from_limits(char const *root)
{
	root = or_empty(root);
	struct rlimit as {};
	struct rlimit data {};
	bool const has_as =
	        getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
	bool const has_data = getrlimit(RLIMIT_DATA, &data) == 0 &&
	                      data.rlim_cur != RLIM_INFINITY;
	if (!has_as && !has_data) {
		return no_limit;
	}

	proc_field fields[] = {{"VmSize", 0, false}, {"VmData", 0, false}};
	if (make_path(root, "/proc/self/status")) {
		read_fields(path, fields, sizeof fields / sizeof *fields);
	}
	uint64_t budget = no_limit;
	if (has_as) {
		budget = headroom(as.rlim_cur, fields[0].bytes);
	}
	if (has_data) {
		budget = smaller(budget,
		                 headroom(data.rlim_cur, fields[1].bytes));
	}
	return budget;
}

uint64_t memory_budget()
{
	return smaller(memory_budget_from_files(""),
	               memory_budget_from_limits(""));
}
