// Finds how much more memory a Linux process can get, from /proc, the cgroup
// files and its resource limits.
//
// The answer decides whether a deep recursion may start, and it is wanted
// when the stack may be only a few kilobytes, so nothing here takes more than
// a few hundred bytes of it: every file is read a line at a time through one
// static buffer and every path is built in another.  Sizes are 64-bit on every
// target and saturate instead of wrapping, so that a 32-bit build reads the
// same limits as a 64-bit one.
//
// A limit that applies but cannot be read is never taken as no limit: the
// first thing that could not be read is kept, and the budget then falls back
// to what any process is promised for its stack.  That is told apart from a
// limit that does not apply: no memory controller in the hierarchy, a cgroup
// without a limit of its own, or a limit of "max".
#include "memory_budget_linux.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// cgroup v1 spells "no limit" as LONG_MAX rounded down to a page.
constexpr uint64_t v1_unlimited = 9223372036854771712U;

// The deepest cgroup namespace root below its mount that is searched for.
constexpr size_t deepest_search = 32;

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

// The first thing that could not be read, or null.
char const *unread;

void cannot(char const *what)
{
	if (unread == nullptr) {
		unread = what;
	}
}

// The one open file and what has been read of it.  Lines are handed out in
// place, so a line lives until the next call of next_line().
char text[4096];
size_t text_start; // first byte not yet handed out
size_t text_end;   // end of what has been read
int text_fd = -1;
bool text_failed; // a read failed: what was read is not the whole file

// Opens path for next_line(); false with errno set when it cannot.
bool open_text(char const *path)
{
	do {
		text_fd = open(path, O_RDONLY | O_CLOEXEC);
	} while (text_fd < 0 && errno == EINTR);
	text_start = 0;
	text_end = 0;
	text_failed = false;
	return text_fd >= 0;
}

// Closes the open file; false when a read of it had failed.
bool close_text()
{
	if (text_fd >= 0) {
		close(text_fd);
		text_fd = -1;
	}
	return !text_failed;
}

// Returns the next line of the open file with its line end cut off, or null
// at the end of the file or on an error.  A line too long for the buffer is
// skipped whole: the lines wanted here are far shorter, and should one not
// be, what it would have said is not found, which sets no looser limit.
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
			text_failed = true;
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

// What a file of one number, such as memory.max, turned out to hold.
enum class number_file {
	number,  // a number, in the value
	max,     // "max": no limit
	missing, // no such file
	failed,  // it could not be read, or holds anything else
};

number_file read_number_file(char const *path, uint64_t *value)
{
	if (!open_text(path)) {
		return errno == ENOENT ? number_file::missing
		                       : number_file::failed;
	}
	char *p = next_line();
	number_file result = number_file::failed;
	if (p != nullptr) {
		p = skip_blanks(p);
		if (parse_number(&p, value)) {
			if (*skip_blanks(p) == '\0') {
				result = number_file::number;
			}
		} else if (strcmp(p, "max") == 0) {
			result = number_file::max;
		}
	}
	return close_text() ? result : number_file::failed;
}

// One "Key: N kB" line of /proc/meminfo or /proc/self/status, in bytes.
struct proc_field {
	char const *key;
	uint64_t bytes;
	bool found;
};

// Fills in the fields that the file has in good form and leaves the others
// not found; false when the file cannot be read.
bool read_fields(char const *path, proc_field *fields, size_t count)
{
	if (!open_text(path)) {
		return false;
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
	return close_text();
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
// not fit.
bool make_path(char const *a, char const *b, char const *c = "")
{
	size_t length = 0;
	return append(path, sizeof path, &length, a, strlen(a)) &&
	       append(path, sizeof path, &length, b, strlen(b)) &&
	       append(path, sizeof path, &length, c, strlen(c));
}

// Whether word is one of the items of list, which separator divides.
bool has_item(char const *list, char const *word, char separator)
{
	size_t const length = strlen(word);
	for (char const *p = list;;) {
		char const *const next = strchr(p, separator);
		size_t const n = next != nullptr ? static_cast<size_t>(next - p)
		                                 : strlen(p);
		if (n == length && strncmp(p, word, n) == 0) {
			return true;
		}
		if (next == nullptr) {
			return false;
		}
		p = next + 1;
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

char const *const no_cgroup_dir = "cannot find the memory cgroup";
char const *const no_cgroup_file = "cannot read the memory cgroup's limits";

// The process's cgroup as /proc/self/cgroup names it.
char cgroup_path[PATH_MAX];
// Its directory under root, and the length of the part of that which is the
// mount point: the walk up to the ancestors stops there.
char cgroup_dir[PATH_MAX];
size_t cgroup_dir_length;
size_t mount_length;

// What /proc/self/cgroup says of the memory controller.
enum class memory_hierarchy {
	none,       // no hierarchy has it: no cgroup limits memory
	v1,         // the v1 hierarchy that lists it
	v2,         // the unified hierarchy, no v1 one having it
	unreadable, // the file could not be read
};

// Finds the process's cgroup of the memory hierarchy in /proc/self/cgroup:
// the v1 line that lists the memory controller, else the v2 line.
//	4:memory:/user.slice
//	0::/user.slice/session-2.scope
// A controller is in one hierarchy only, so with a v1 memory line the
// unified one, even when it has a line, limits no memory.
memory_hierarchy find_cgroup_path(char const *root)
{
	if (!make_path(root, "/proc/self/cgroup") || !open_text(path)) {
		return memory_hierarchy::unreadable;
	}
	memory_hierarchy found = memory_hierarchy::none;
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
		memory_hierarchy here = memory_hierarchy::none;
		if (has_item(controllers + 1, "memory", ',')) {
			here = memory_hierarchy::v1;
		} else if (strcmp(line, "0") == 0 && controllers[1] == '\0' &&
		           found == memory_hierarchy::none) {
			here = memory_hierarchy::v2;
		}
		if (here != memory_hierarchy::none) {
			size_t length = 0;
			if (!append(cgroup_path, sizeof cgroup_path, &length,
			            cgroup + 1, strlen(cgroup + 1))) {
				found = memory_hierarchy::unreadable;
				break;
			}
			found = here;
			if (here == memory_hierarchy::v1) {
				break;
			}
		}
	}
	return close_text() ? found : memory_hierarchy::unreadable;
}

// The number of parts of a path that are "..", and whether it has any
// other: a mount's root outside the process's cgroup namespace reads as
// "/../../..", one ".." for each level below the mount point at which the
// namespace's root lies.
size_t climbs(char const *p, bool *other)
{
	size_t count = 0;
	*other = false;
	while (*p != '\0') {
		while (*p == '/') {
			++p;
		}
		char const *const part = p;
		while (*p != '/' && *p != '\0') {
			++p;
		}
		auto const n = static_cast<size_t>(p - part);
		if (n == 2 && part[0] == '.' && part[1] == '.') {
			++count;
		} else if (n > 0) {
			*other = true;
		}
	}
	return count;
}

// How a cgroup path relates to the root of the mount it is looked up on.
enum class mapping {
	below,   // the path is at or below the mount's root: put together
	search,  // the mount's root lies above the namespace's: search for it
	outside, // the path is elsewhere: this mount does not show it
};

// Puts root, the mount point and the part of cgroup_path below the mount's
// own root together into cgroup_dir.  Where the mount's root is above the
// process's cgroup namespace, its depth goes into *depth and cgroup_dir
// holds the mount point alone.
mapping map_onto_mount(char const *root, char const *mount_root,
                       char const *mount_point, size_t *depth)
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
		return mapping::outside;
	}
	mount_length = length;
	cgroup_dir_length = length;

	bool other = false;
	bool path_other = false;
	size_t const ups = climbs(mount_root, &other);
	if (climbs(cgroup_path, &path_other) > 0) {
		// The process sits outside its own cgroup namespace.
		return mapping::outside;
	}
	if (ups > 0) {
		*depth = ups;
		return other ? mapping::outside : mapping::search;
	}

	size_t prefix = strlen(mount_root);
	while (prefix > 0 && mount_root[prefix - 1] == '/') {
		--prefix;
	}
	if (strncmp(cgroup_path, mount_root, prefix) != 0 ||
	    (cgroup_path[prefix] != '/' && cgroup_path[prefix] != '\0')) {
		return mapping::outside;
	}
	char const *const below = cgroup_path + prefix;
	size_t below_length = strlen(below);
	while (below_length > 0 && below[below_length - 1] == '/') {
		--below_length;
	}
	if (!append(cgroup_dir, sizeof cgroup_dir, &length, below,
	            below_length)) {
		return mapping::outside;
	}
	cgroup_dir_length = length;
	return mapping::below;
}

// Whether the cgroup.procs file of the directory in cgroup_dir lists this
// process.
bool lists_this_process()
{
	size_t length = cgroup_dir_length;
	if (!append(cgroup_dir, sizeof cgroup_dir, &length, "/cgroup.procs",
	            13) ||
	    !open_text(cgroup_dir)) {
		cgroup_dir[cgroup_dir_length] = '\0';
		return false;
	}
	cgroup_dir[cgroup_dir_length] = '\0';
	auto const self = static_cast<uint64_t>(getpid());
	bool found = false;
	for (char *line = next_line(); line != nullptr && !found;
	     line = next_line()) {
		uint64_t pid = 0;
		found = parse_number(&line, &pid) && *line == '\0' &&
		        pid == self;
	}
	close_text();
	return found;
}

// Looks depth levels below the directory in cgroup_dir for the one that,
// with cgroup_path put after it, lists this process, and leaves it in
// cgroup_dir.  Directories are walked one level at a time, each open only
// while its children are looked at.
bool search_cgroup(size_t depth)
{
	size_t const length = cgroup_dir_length;
	if (depth == 0) {
		size_t full = length;
		size_t below = strlen(cgroup_path);
		while (below > 0 && cgroup_path[below - 1] == '/') {
			--below;
		}
		if (append(cgroup_dir, sizeof cgroup_dir, &full, cgroup_path,
		           below)) {
			cgroup_dir_length = full;
			if (lists_this_process()) {
				return true;
			}
		}
		cgroup_dir_length = length;
		cgroup_dir[length] = '\0';
		return false;
	}
	DIR *const dir = opendir(cgroup_dir);
	if (dir == nullptr) {
		return false;
	}
	bool found = false;
	for (dirent const *entry = readdir(dir); entry != nullptr && !found;
	     entry = readdir(dir)) {
		char const *const name = entry->d_name;
		// A file system that does not say what an entry is leaves
		// it to opendir() to find out.
		if ((entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) ||
		    strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
			continue;
		}
		size_t next = length;
		if (append(cgroup_dir, sizeof cgroup_dir, &next, "/", 1) &&
		    append(cgroup_dir, sizeof cgroup_dir, &next, name,
		           strlen(name))) {
			cgroup_dir_length = next;
			found = search_cgroup(depth - 1);
		}
		if (!found) {
			cgroup_dir_length = length;
			cgroup_dir[length] = '\0';
		}
	}
	closedir(dir);
	return found;
}

// Finds the mount of the hierarchy in /proc/self/mountinfo, the first of
// type cgroup2 for v2 and the first cgroup mount of the memory controller
// for v1, and the process's cgroup directory on it, into cgroup_dir.
//	30 22 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw
//	34 32 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
// Returns false, having said why, when a limit may apply that cannot be
// read; sets *none when the hierarchy has no memory controller.
bool find_cgroup_dir(char const *root, cgroup_version version, bool *none)
{
	if (!make_path(root, "/proc/self/mountinfo") || !open_text(path)) {
		cannot("cannot read /proc/self/mountinfo");
		return false;
	}
	mapping how = mapping::outside;
	size_t depth = 0;
	bool mounted = false;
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
		                          has_item(options, "memory", ',');
		if (wanted) {
			unescape(fields[3]);
			unescape(fields[4]);
			how = map_onto_mount(root, fields[3], fields[4],
			                     &depth);
			mounted = true;
			break;
		}
	}
	if (!close_text()) {
		cannot("cannot read /proc/self/mountinfo");
		return false;
	}
	if (!mounted || how == mapping::outside) {
		cannot(no_cgroup_dir);
		return false;
	}

	// A unified hierarchy whose root has no memory controller limits
	// no memory, whatever its cgroups are.
	//	cpuset cpu io memory hugetlb pids
	if (version == cgroup_version::v2) {
		char const kept = cgroup_dir[mount_length];
		cgroup_dir[mount_length] = '\0';
		if (!make_path(cgroup_dir, "/cgroup.controllers") ||
		    !open_text(path)) {
			cannot(no_cgroup_file);
			return false;
		}
		char const *const line = next_line();
		bool const memory =
		        line != nullptr && has_item(line, "memory", ' ');
		if (!close_text()) {
			cannot(no_cgroup_file);
			return false;
		}
		if (!memory) {
			*none = true;
			return false;
		}
		cgroup_dir[mount_length] = kept;
	}

	if (how == mapping::search) {
		cgroup_dir_length = mount_length;
		if (depth > deepest_search || !search_cgroup(depth)) {
			cannot(no_cgroup_dir);
			return false;
		}
	}
	// The directory must be there: a mapping that went wrong finds none.
	int const fd = open(cgroup_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		cannot(no_cgroup_dir);
		return false;
	}
	close(fd);
	return true;
}

// A number from a file of the cgroup directory cut to its first length bytes.
number_file read_cgroup_number(size_t length, char const *name, uint64_t *value)
{
	cgroup_dir[length] = '\0';
	if (!make_path(cgroup_dir, "/", name)) {
		return number_file::failed;
	}
	return read_number_file(path, value);
}

// A "key N" line of memory.stat in the cgroup directory cut to its first
// length bytes; false when it has none, and *failed when the file could
// not be read.
//	inactive_file 272629760
bool read_stat(size_t length, char const *key, uint64_t *value, bool *failed)
{
	cgroup_dir[length] = '\0';
	if (!make_path(cgroup_dir, "/memory.stat") || !open_text(path)) {
		*failed = errno != ENOENT;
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
			*failed = !found;
			break;
		}
	}
	*failed = !close_text() || *failed;
	return found;
}

// The headroom of the cgroup whose directory is the first length bytes of
// cgroup_dir, UINT64_MAX when it sets no limit; false, having said why,
// when its files cannot be read.
bool level_headroom(cgroup_version version, size_t length, uint64_t *room)
{
	uint64_t limit = UINT64_MAX;
	uint64_t n = 0;
	bool failed = false;
	number_file const max = read_cgroup_number(
	        length,
	        version == cgroup_version::v2 ? "memory.max"
	                                      : "memory.limit_in_bytes",
	        &n);
	if (max == number_file::number) {
		limit = n;
	} else if (max == number_file::failed ||
	           (max == number_file::missing &&
	            version == cgroup_version::v1)) {
		// Every v1 cgroup has the file; a v2 one lacks it where
		// its parent does not pass the controller on, and the root.
		cannot(no_cgroup_file);
		return false;
	}
	if (version == cgroup_version::v1) {
		if (limit >= v1_unlimited) {
			limit = UINT64_MAX;
		}
		// The tightest limit of the leaf and its ancestors, some of
		// which a container may not see.
		if (length == cgroup_dir_length &&
		    read_stat(length, "hierarchical_memory_limit", &n,
		              &failed) &&
		    n < v1_unlimited) {
			limit = smaller(limit, n);
		}
		if (failed) {
			cannot(no_cgroup_file);
			return false;
		}
	}
	*room = UINT64_MAX;
	if (limit == UINT64_MAX) {
		return true;
	}
	uint64_t used = 0;
	if (read_cgroup_number(length,
	                       version == cgroup_version::v2
	                               ? "memory.current"
	                               : "memory.usage_in_bytes",
	                       &used) != number_file::number) {
		cannot(no_cgroup_file);
		return false;
	}
	// The usage counts the page cache of files read and written, and the
	// kernel reclaims the inactive part of it before it runs out: that
	// much is still to be had, as container runtimes count it too.
	uint64_t inactive = 0;
	if (read_stat(length,
	              version == cgroup_version::v2 ? "inactive_file"
	                                            : "total_inactive_file",
	              &inactive, &failed)) {
		used = used > inactive ? used - inactive : 0;
	}
	if (failed) {
		cannot(no_cgroup_file);
		return false;
	}
	*room = headroom(limit, used);
	return true;
}

// Tightens budget by the headroom of the process's memory cgroup and of its
// ancestors up to the root of the hierarchy as mounted, naming the
// tightest by its path below the mount point.
void cgroup_limits(char const *root, memory_budget *budget)
{
	memory_hierarchy const hierarchy = find_cgroup_path(root);
	if (hierarchy == memory_hierarchy::unreadable) {
		cannot("cannot read /proc/self/cgroup");
		return;
	}
	if (hierarchy == memory_hierarchy::none) {
		return;
	}
	cgroup_version const version = hierarchy == memory_hierarchy::v1
	                                       ? cgroup_version::v1
	                                       : cgroup_version::v2;
	bool none = false;
	if (!find_cgroup_dir(root, version, &none)) {
		return;
	}
	uint64_t tightest = UINT64_MAX;
	size_t tightest_length = 0;
	size_t length = cgroup_dir_length;
	for (;;) {
		uint64_t room = 0;
		if (!level_headroom(version, length, &room)) {
			return;
		}
		if (room < tightest) {
			tightest = room;
			tightest_length = length;
		}
		if (length <= mount_length) {
			break;
		}
		do {
			--length;
		} while (length > mount_length && cgroup_dir[length] != '/');
	}
	if (tightest == UINT64_MAX) {
		return;
	}
	// The walk cut the directory at each '/' on its way up; the
	// tightest one's path below the mount point names the limit.
	for (size_t i = mount_length; i < tightest_length; ++i) {
		if (cgroup_dir[i] == '\0') {
			cgroup_dir[i] = '/';
		}
	}
	cgroup_dir[tightest_length] = '\0';
	char const *const below = cgroup_dir + mount_length;
	tighten(budget, tightest, memory_limit::cgroup,
	        *below != '\0' ? below : "/");
}

char const *or_empty(char const *root)
{
	return root != nullptr ? root : "";
}

// Puts what could not be read in place of the budget.
memory_budget checked(memory_budget budget)
{
	if (unread != nullptr) {
		return {unread_budget_bytes, memory_limit::stack_limit, unread};
	}
	return budget;
}

} // namespace

memory_budget memory_budget_from_files(char const *root)
{
	root = or_empty(root);
	unread = nullptr;
	memory_budget budget = no_memory_limit;

	// MemAvailable:   12345678 kB
	proc_field fields[] = {{"MemAvailable", 0, false},
	                       {"CommitLimit", 0, false},
	                       {"Committed_AS", 0, false}};
	if (!make_path(root, "/proc/meminfo") ||
	    !read_fields(path, fields, sizeof fields / sizeof *fields)) {
		cannot("cannot read /proc/meminfo");
	}
	struct sysinfo info {};
	if (fields[0].found) {
		tighten(&budget, fields[0].bytes, memory_limit::free_memory);
	} else if (*root == '\0' && sysinfo(&info) == 0) {
		// Kernels before 3.14 have no MemAvailable.
		tighten(&budget,
		        times(plus(info.freeram, info.bufferram),
		              info.mem_unit != 0 ? info.mem_unit : 1),
		        memory_limit::free_memory);
	} else {
		cannot("cannot read /proc/meminfo");
	}

	// Under strict overcommit a mapping fails once the commit limit is
	// reached, however much memory is free.
	char const *const overcommit =
	        "cannot read /proc/sys/vm/overcommit_memory";
	uint64_t mode = 0;
	if (!make_path(root, "/proc/sys/vm/overcommit_memory") ||
	    read_number_file(path, &mode) != number_file::number) {
		cannot(overcommit);
	} else if (mode == 2) {
		if (fields[1].found && fields[2].found) {
			tighten(&budget,
			        headroom(fields[1].bytes, fields[2].bytes),
			        memory_limit::commit_limit);
		} else {
			cannot("cannot read /proc/meminfo");
		}
	}

	cgroup_limits(root, &budget);
	return checked(budget);
}

memory_budget memory_budget_from_limits(char const *root)
{
	root = or_empty(root);
	unread = nullptr;
	memory_budget budget = no_memory_limit;
	struct rlimit as {};
	struct rlimit data {};
	if (getrlimit(RLIMIT_AS, &as) != 0 ||
	    getrlimit(RLIMIT_DATA, &data) != 0) {
		cannot("cannot read the resource limits");
		return checked(budget);
	}
	bool const has_as = as.rlim_cur != RLIM_INFINITY;
	bool const has_data = data.rlim_cur != RLIM_INFINITY;
	if (!has_as && !has_data) {
		return budget;
	}

	// VmSize:	   12345 kB
	proc_field fields[] = {{"VmSize", 0, false}, {"VmData", 0, false}};
	if (!make_path(root, "/proc/self/status") ||
	    !read_fields(path, fields, sizeof fields / sizeof *fields) ||
	    !fields[0].found || !fields[1].found) {
		cannot("cannot read /proc/self/status");
		return checked(budget);
	}
	if (has_as) {
		tighten(&budget, headroom(as.rlim_cur, fields[0].bytes),
		        memory_limit::ulimit_v);
	}
	if (has_data) {
		tighten(&budget, headroom(data.rlim_cur, fields[1].bytes),
		        memory_limit::ulimit_d);
	}
	return budget;
}

memory_budget find_memory_budget()
{
	memory_budget budget = memory_budget_from_files("");
	if (budget.limit != memory_limit::stack_limit) {
		memory_budget const limits = memory_budget_from_limits("");
		if (limits.limit == memory_limit::stack_limit) {
			budget = limits;
		} else {
			tighten(&budget, limits.bytes, limits.limit);
		}
	}
	if (budget.limit == memory_limit::stack_limit) {
		// What the resource limits themselves allow, which needs
		// no file, still holds.
		int const resources[] = {RLIMIT_STACK, RLIMIT_AS, RLIMIT_DATA};
		for (int const resource : resources) {
			struct rlimit limit {};
			if (getrlimit(resource, &limit) == 0 &&
			    limit.rlim_cur != RLIM_INFINITY) {
				budget.bytes =
				        smaller(budget.bytes, limit.rlim_cur);
			}
		}
	}
	return budget;
}
