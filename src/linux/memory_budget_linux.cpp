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
// A limit that applies but cannot be read is never taken as no limit: each
// reader returns why it could not read, the first reason is kept, and the
// budget is then held to what any process is promised for its stack.  That is
// told apart from a limit that does not apply: no memory controller in the
// hierarchy, a cgroup without a limit of its own, or a limit of "max".
#include "memory_budget_linux.hpp"

#include "line_reader.hpp"
#include "memory_budget.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The deepest that a cgroup namespace's root is searched for below its mount.
constexpr size_t deepest_search = 32;

uint64_t smaller(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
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

// Every file is read through this, the reader's buffer: long enough for the
// longest cgroup path and what comes before it on a line of
// /proc/self/cgroup.
char text[PATH_MAX + 256];
constinit line_reader file_reader(text, sizeof text);

// mountinfo is read through a reader of its own, which stays open while each
// mount's cgroup files are read.
char mount_text[PATH_MAX + 256];
constinit line_reader mount_reader(mount_text, sizeof mount_text);

// The files that a check reads, by their names: a file is kept open by its
// name and the directory it is in.
char const meminfo_file[] = "/proc/meminfo";
char const overcommit_file[] = "/proc/sys/vm/overcommit_memory";
char const self_cgroup_file[] = "/proc/self/cgroup";
char const cgroups_file[] = "/proc/cgroups";
char const status_file[] = "/proc/self/status";
char const stat_file[] = "memory.stat";

// A file that the checks during the run keep open: its name, and the length
// of the prefix of cgroup_dir that is its directory, 0 for one of /proc.
struct kept_file {
	char const *name;
	size_t length;
	int fd;
};

// As many as a check reads with a few levels of cgroups; a file beyond them
// is opened each time.
constexpr size_t most_kept = 32;

// What /proc/self/cgroup says of the memory controller.
enum class memory_hierarchy {
	none,       // no hierarchy has it: no cgroup limits memory
	v1,         // the v1 hierarchy that lists it
	v2,         // the unified hierarchy, no v1 one having it
	unreadable, // the file could not be read
};

// Everything that a reading of the budget works with, passed to each part of
// it, and in static storage: the stack may be a few kilobytes.  All zero
// until a reading starts, so that it costs the start of the program nothing.
struct reading {
	line_reader *reader = nullptr; // file_reader, once a reading starts
	line_reader *mounts = nullptr; // mount_reader, likewise
	// The prefix of every absolute path, "" for the real system: the
	// checks during the run read where the budget was found.
	char root[PATH_MAX]{};
	// Where each path is built.
	char path[PATH_MAX]{};
	// The process's cgroup as /proc/self/cgroup names it at the last
	// reading of the file, and as it named it when it was last found,
	// and of which hierarchy.
	char named_path[PATH_MAX]{};
	char cgroup_path[PATH_MAX]{};
	memory_hierarchy hierarchy = memory_hierarchy::none;
	// Its directory under root: the first mount_length bytes are root and
	// the mount point, the walk up to the ancestors stops there.
	char cgroup_dir[PATH_MAX]{};
	size_t cgroup_dir_length = 0;
	size_t mount_length = 0;
	// That directory as it was when found: another one at the same path,
	// as when another cgroup is bound over the hierarchy, is not it.
	dev_t cgroup_device = 0;
	ino_t cgroup_inode = 0;
	// Whether the top of the mount is the root of its v1 hierarchy, so
	// that every ancestor of the cgroup is in sight.
	bool root_in_sight = false;
	// Where the path below the mount point of the cgroup whose limit
	// binds is put: the budget found before the run keeps its own.
	char *limit_detail = nullptr;
	// The hierarchy that cgroup_dir was found in, or null when none
	// limits the process or it could not be found, and then why not.
	struct cgroup_files const *files = nullptr;
	char const *cgroup_unread = nullptr;
	// What could not be read when the budget was found, which still
	// holds for every check during the run.
	char const *unread_before_run = nullptr;
	// The files kept open for the checks, by the process that opened
	// them: a child's /proc/self is not its parent's.  Only a check keeps
	// what it opens.
	kept_file kept[most_kept]{};
	size_t kept_count = 0;
	pid_t kept_by = 0;
	bool keeping = false;
	union {
		// A directory's entries, read a block at a time with the
		// kernel's own record layout (getdents(2)); as deep as the
		// search goes, each level of it reads its directory again
		// from where it was.
		//	struct linux_dirent64 { ino64_t d_ino; off64_t d_off;
		//		unsigned short d_reclen; unsigned char d_type;
		//		char d_name[]; };
		alignas(8) unsigned char entries[4096]{};
		// The detail of the latest check during the run, put there
		// once its search is done and wanted only until the next
		// check, which sets another: a static buffer of its own would
		// take from what a data limit leaves the stack.
		char checked_detail[PATH_MAX];
	};
};

constinit reading state;

// The detail of the budget found before the run, which the run keeps to the
// end.
char found_detail[PATH_MAX];

// The state of a reading, its reader in place, that puts its detail in
// detail.
reading &start_reading(char *detail)
{
	state.reader = &file_reader;
	state.mounts = &mount_reader;
	state.limit_detail = detail;
	state.keeping = false;
	return state;
}

// Closes the files kept open, or only those in a cgroup's directory, which
// another directory may now take the place of.
void forget_kept(reading &r, bool cgroup_only)
{
	size_t left = 0;
	for (size_t i = 0; i < r.kept_count; ++i) {
		if (cgroup_only && r.kept[i].length == 0) {
			r.kept[left++] = r.kept[i];
		} else {
			close(r.kept[i].fd);
		}
	}
	r.kept_count = left;
}

// Opens the file at path, name in the directory of the first length bytes
// of cgroup_dir, or of /proc where length is 0, into the reader.  A check
// keeps it open and the next reads it again from its start: the open costs
// more than the read.  A file that cannot be opened is not kept, and is
// tried again the next time.
bool open_file(reading &r, char const *name, size_t length)
{
	char const *const path = r.path;
	if (!r.keeping) {
		return r.reader->open(path);
	}
	for (size_t i = 0; i < r.kept_count; ++i) {
		if (r.kept[i].name == name && r.kept[i].length == length) {
			r.reader->reread(r.kept[i].fd);
			return true;
		}
	}
	if (r.kept_count == most_kept) {
		return r.reader->open(path);
	}
	int fd = -1;
	do {
		fd = open(path, O_RDONLY | O_CLOEXEC);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		return false;
	}
	r.kept[r.kept_count++] = {name, length, fd};
	r.reader->reread(fd);
	return true;
}

// Closes the file kept as open_file() names it; false when none was kept.
// One that then fails to read is opened afresh once: the kernel takes a
// cgroup's files away when its controller is taken from it, and puts new
// ones in their place when it is given back.
bool forget_file(reading &r, char const *name, size_t length)
{
	for (size_t i = 0; i < r.kept_count; ++i) {
		if (r.kept[i].name == name && r.kept[i].length == length) {
			close(r.kept[i].fd);
			r.kept[i] = r.kept[--r.kept_count];
			return true;
		}
	}
	return false;
}

// The first of two reasons that something could not be read, or null.
char const *first_of(char const *a, char const *b)
{
	return a != nullptr ? a : b;
}

// What a file of one number, such as memory.max, turned out to hold.
enum class number_file {
	number,    // a number, in the value
	unlimited, // the word for no limit
	missing,   // no such file
	failed,    // it could not be read, or holds anything else
};

// The file of one number at the path built, named as open_file() takes it,
// or of unlimited_word where that is not null:
//	memory.max (cgroups(7)): 314572800, or max
//	memory.limit_in_bytes (cgroups(7)): 314572800
//	overcommit_memory (proc(5)): 2
number_file read_number_once(reading &r, char const *name, size_t length,
                             char const *unlimited_word, uint64_t *value)
{
	if (!open_file(r, name, length)) {
		return errno == ENOENT ? number_file::missing
		                       : number_file::failed;
	}
	char *p = r.reader->next();
	number_file result = number_file::failed;
	if (p != nullptr) {
		p = skip_blanks(p);
		if (parse_number(&p, value)) {
			if (*skip_blanks(p) == '\0') {
				result = number_file::number;
			}
		} else if (unlimited_word != nullptr &&
		           strcmp(p, unlimited_word) == 0) {
			result = number_file::unlimited;
		}
	}
	return r.reader->close() ? result : number_file::failed;
}

number_file read_number_file(reading &r, char const *name, size_t length,
                             char const *unlimited_word, uint64_t *value)
{
	number_file const result =
	        read_number_once(r, name, length, unlimited_word, value);
	if (result == number_file::failed && forget_file(r, name, length)) {
		return read_number_once(r, name, length, unlimited_word, value);
	}
	return result;
}

// One line of a file of keys and values, in bytes.
struct key_value {
	char const *key;
	uint64_t bytes;
	bool found;
};

// Fills in the fields that the file at the path built, named as open_file()
// takes it, has and leaves the others not found;
// false when the file cannot be read, and false with errno EINVAL when a
// field's line is not in good form.  One reader for the three forms of
// such lines:
//	/proc/meminfo (proc(5)):	MemAvailable:   12345678 kB
//	/proc/self/status (proc(5)):	VmSize:	   12345 kB
//	memory.stat (cgroups(7)):	inactive_file 272629760
bool read_keys_once(reading &r, char const *name, size_t dir_length,
                    key_value *fields, size_t count)
{
	for (size_t i = 0; i < count; ++i) {
		fields[i].bytes = 0;
		fields[i].found = false;
	}
	if (!open_file(r, name, dir_length)) {
		return false;
	}
	bool malformed = false;
	for (char *line = r.reader->next(); line != nullptr;
	     line = r.reader->next()) {
		for (size_t i = 0; i < count; ++i) {
			size_t const length = strlen(fields[i].key);
			char *p = line + length;
			if (strncmp(line, fields[i].key, length) != 0 ||
			    (*p != ':' && *p != ' ')) {
				continue;
			}
			p = skip_blanks(*p == ':' ? p + 1 : p);
			uint64_t n = 0;
			bool const number = parse_number(&p, &n);
			p = skip_blanks(p);
			if (number && strcmp(p, "kB") == 0) {
				n = saturating_multiply(n, 1024);
			} else if (!number || *p != '\0') {
				malformed = true;
				break;
			}
			fields[i].bytes = n;
			fields[i].found = true;
			break;
		}
	}
	if (!r.reader->close()) {
		return false;
	}
	if (malformed) {
		errno = EINVAL;
		return false;
	}
	return true;
}

bool read_keys(reading &r, char const *name, size_t dir_length,
               key_value *fields, size_t count)
{
	return read_keys_once(r, name, dir_length, fields, count) ||
	       (forget_file(r, name, dir_length) &&
	        read_keys_once(r, name, dir_length, fields, count));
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

// Puts the first length bytes of a, then b and c, into path; false when the
// whole does not fit.
bool make_path(reading &r, char const *a, size_t length, char const *b,
               char const *c = "")
{
	size_t end = 0;
	return append(r.path, sizeof r.path, &end, a, length) &&
	       append(r.path, sizeof r.path, &end, b, strlen(b)) &&
	       append(r.path, sizeof r.path, &end, c, strlen(c));
}

bool make_path(reading &r, char const *root, char const *file)
{
	return make_path(r, root, strlen(root), file);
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

// What each version of the cgroup file system names, as cgroups(7) and the
// kernel's cgroup-v1/memory.rst and cgroup-v2.rst describe them.
struct cgroup_files {
	char const *mount_type; // in mountinfo
	char const *limit;      // the cgroup's own limit
	char const *high;       // the limit that throttles, or null
	char const *unlimited;  // the word for no limit, or null
	bool limit_everywhere;  // every cgroup of the hierarchy has it
	char const *usage;      // what the cgroup uses, page cache included
	char const *threads;    // the IDs of the threads in the cgroup
	// In memory.stat, for the cgroup and all below it: the file pages
	// on the active and inactive lists, and those of them dirty or under
	// writeback, which the kernel cannot drop at once.
	char const *file_pages[2];
	char const *unclean_pages[2];
	char const *hierarchical; // the tightest limit above, or null
};

constexpr cgroup_files v1_files = {"cgroup",
                                   "memory.limit_in_bytes",
                                   nullptr,
                                   nullptr,
                                   true,
                                   "memory.usage_in_bytes",
                                   "tasks",
                                   {"total_active_file", "total_inactive_file"},
                                   {"total_dirty", "total_writeback"},
                                   "hierarchical_memory_limit"};
constexpr cgroup_files v2_files = {"cgroup2",
                                   "memory.max",
                                   "memory.high",
                                   "max",
                                   false,
                                   "memory.current",
                                   "cgroup.threads",
                                   {"active_file", "inactive_file"},
                                   {"file_dirty", "file_writeback"},
                                   nullptr};

// v1 says "no limit" with the largest count of pages times the page size:
// on a 64-bit kernel just below 2^63 for any page size, which no real limit
// comes near.  (A 32-bit kernel's is about 2^43, taken as a limit of 8 TiB
// that is never the tightest.)
constexpr uint64_t v1_unlimited_from = uint64_t{1} << 62U;

char const *const no_cgroup_dir = "cannot find the memory cgroup";
char const *const no_cgroup_file = "cannot read the memory cgroup's limits";

// Whether /proc/filesystems (proc(5)) lists a cgroup file system, or cannot
// be read to say: a kernel built without cgroups lists neither.
//	nodev	cgroup2
bool may_have_cgroups(reading &r, char const *root)
{
	if (!make_path(r, root, "/proc/filesystems") ||
	    !r.reader->open(r.path)) {
		return true;
	}
	bool found = false;
	for (char *line = r.reader->next(); line != nullptr && !found;
	     line = r.reader->next()) {
		char const *const tab = strrchr(line, '\t');
		char const *const name = tab != nullptr ? tab + 1 : line;
		found = strcmp(name, "cgroup") == 0 ||
		        strcmp(name, "cgroup2") == 0;
	}
	return !r.reader->close() || found;
}

// The hierarchy of the memory controller where /proc/self/cgroup named
// found and no v1 hierarchy with it, listed when it had a line in form, as
// /proc/cgroups (cgroups(7)) bears that out.  That names the controller's
// hierarchy: an ID above 0 is a v1 one, which the file would have listed;
// 0 is the unified hierarchy or none, where the file's 0:: line is the one,
// and without it only the root cgroup is there to be in, as where no cgroup
// file system was ever mounted.  A disabled controller limits nothing.
// Where /proc/cgroups cannot be read or has no memory line, as a kernel
// without v1 memory cgroups may leave it out, nothing says otherwise; an
// empty file is still believed only where no cgroup can limit memory.
//	#subsys_name	hierarchy	num_cgroups	enabled
//	memory	4	15	1
memory_hierarchy without_v1_line(reading &r, char const *root,
                                 memory_hierarchy found, bool listed)
{
	uint64_t figures[3] = {};
	size_t count = 0;
	if (make_path(r, root, cgroups_file) && open_file(r, cgroups_file, 0)) {
		for (char *line = r.reader->next(); line != nullptr;
		     line = r.reader->next()) {
			if (strncmp(line, "memory", 6) != 0 ||
			    (line[6] != '\t' && line[6] != ' ')) {
				continue;
			}
			char *p = skip_blanks(line + 6);
			while (count < 3 && parse_number(&p, &figures[count])) {
				++count;
				p = skip_blanks(p);
			}
			if (*p != '\0') {
				count = 0;
			}
			break;
		}
		if (!r.reader->close()) {
			count = 0;
		}
	}
	if (count != 3) {
		return listed ? found : memory_hierarchy::unreadable;
	}
	if (figures[2] == 0) {
		return memory_hierarchy::none;
	}
	if (figures[0] != 0) {
		return memory_hierarchy::unreadable;
	}
	if (found == memory_hierarchy::v2) {
		return found;
	}
	return figures[1] <= 1 ? memory_hierarchy::none
	                       : memory_hierarchy::unreadable;
}

// Finds the process's cgroup of the memory hierarchy in /proc/self/cgroup
// (cgroups(7)), into named_path: the v1 line that lists the memory
// controller, else the v2 line.  A controller is in one hierarchy only, so
// with a v1 memory line the unified one, even when it has a line, limits no
// memory.
//	4:memory:/user.slice
//	0::/user.slice/session-2.scope
// The kernel lists every hierarchy there is, and so leaves the file empty
// only where no cgroup file system was ever mounted; it has no such file
// only when built without cgroups.  A file without a v1 memory line is
// believed only where the kernel does not say otherwise elsewhere.
memory_hierarchy find_cgroup_path(reading &r, char const *root)
{
	if (!make_path(r, root, self_cgroup_file)) {
		return memory_hierarchy::unreadable;
	}
	if (!open_file(r, self_cgroup_file, 0)) {
		return errno == ENOENT && !may_have_cgroups(r, root)
		               ? memory_hierarchy::none
		               : memory_hierarchy::unreadable;
	}
	r.named_path[0] = '\0';
	memory_hierarchy found = memory_hierarchy::none;
	bool listed = false;
	for (char *line = r.reader->next(); line != nullptr;
	     line = r.reader->next()) {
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
		listed = true;
		memory_hierarchy here = memory_hierarchy::none;
		if (has_item(controllers + 1, "memory", ',')) {
			here = memory_hierarchy::v1;
		} else if (strcmp(line, "0") == 0 && controllers[1] == '\0' &&
		           found == memory_hierarchy::none) {
			here = memory_hierarchy::v2;
		}
		if (here != memory_hierarchy::none) {
			size_t length = 0;
			if (!append(r.named_path, sizeof r.named_path, &length,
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
	// A line too long to read might have been the one.
	bool const whole = !r.reader->skipped();
	if (!r.reader->close() || !whole) {
		return memory_hierarchy::unreadable;
	}
	if (found == memory_hierarchy::v1 ||
	    found == memory_hierarchy::unreadable) {
		return found;
	}
	return without_v1_line(r, root, found, listed);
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

// The length of a path without the slashes that end it.
size_t trimmed(char const *p)
{
	size_t n = strlen(p);
	while (n > 0 && p[n - 1] == '/') {
		--n;
	}
	return n;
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
mapping map_onto_mount(reading &r, char const *root, char const *mount_root,
                       char const *mount_point, size_t *depth)
{
	size_t length = 0;
	if (!append(r.cgroup_dir, sizeof r.cgroup_dir, &length, root,
	            strlen(root)) ||
	    !append(r.cgroup_dir, sizeof r.cgroup_dir, &length, mount_point,
	            trimmed(mount_point))) {
		return mapping::outside;
	}
	r.mount_length = length;
	r.cgroup_dir_length = length;

	bool other = false;
	bool path_other = false;
	size_t const ups = climbs(mount_root, &other);
	if (climbs(r.cgroup_path, &path_other) > 0) {
		// The process sits outside its own cgroup namespace, and its
		// ancestors are not the directories above it.
		return mapping::outside;
	}
	if (ups > 0) {
		*depth = ups;
		return other ? mapping::outside : mapping::search;
	}

	size_t const prefix = trimmed(mount_root);
	if (strncmp(r.cgroup_path, mount_root, prefix) != 0 ||
	    (r.cgroup_path[prefix] != '/' && r.cgroup_path[prefix] != '\0')) {
		return mapping::outside;
	}
	char const *const below = r.cgroup_path + prefix;
	if (!append(r.cgroup_dir, sizeof r.cgroup_dir, &length, below,
	            trimmed(below))) {
		return mapping::outside;
	}
	r.cgroup_dir_length = length;
	return mapping::below;
}

// Whether the file name of the first length bytes of cgroup_dir, a list of
// process or thread IDs one a line, holds this process's ID; *read is false
// when the file cannot be read.
//	912
bool lists_own_id(reading &r, size_t length, char const *name, bool *read)
{
	*read = false;
	if (!make_path(r, r.cgroup_dir, length, "/", name) ||
	    !r.reader->open(r.path)) {
		return false;
	}
	auto const self = static_cast<uint64_t>(getpid());
	bool found = false;
	for (char *line = r.reader->next(); line != nullptr && !found;
	     line = r.reader->next()) {
		uint64_t pid = 0;
		found = parse_number(&line, &pid) && *line == '\0' &&
		        pid == self;
	}
	*read = r.reader->close();
	return found;
}

// Whether the cgroup of the first length bytes of cgroup_dir holds this
// process: its cgroup.procs (cgroups(7)) lists the process, or, where that
// cannot be read, as in a threaded cgroup (EOPNOTSUPP), its list of threads
// has the main thread, whose ID is the process's.  One whose lists cannot
// be read at all is never taken for the process's.
bool lists_this_process(reading &r, cgroup_files const &files, size_t length)
{
	bool read = false;
	return lists_own_id(r, length, "cgroup.procs", &read) ||
	       (!read && lists_own_id(r, length, files.threads, &read));
}

constexpr size_t entry_type_at = 18;
constexpr size_t entry_name_at = 19;
constexpr unsigned char entry_dir = 4;     // DT_DIR
constexpr unsigned char entry_unknown = 0; // DT_UNKNOWN

// Looks depth levels below the first length bytes of cgroup_dir for the
// directory that, with cgroup_path put after it, lists this process, and
// leaves it in cgroup_dir, its length in cgroup_dir_length.  A directory is
// open only while its children are looked at, and listed without opendir(),
// which allocates.
bool search_cgroup(reading &r, cgroup_files const &files, size_t length,
                   size_t depth)
{
	if (depth == 0) {
		size_t full = length;
		if (!append(r.cgroup_dir, sizeof r.cgroup_dir, &full,
		            r.cgroup_path, trimmed(r.cgroup_path)) ||
		    !lists_this_process(r, files, full)) {
			return false;
		}
		r.cgroup_dir_length = full;
		return true;
	}
	if (!make_path(r, r.cgroup_dir, length, "")) {
		return false;
	}
	int const fd = open(r.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		return false;
	}
	bool found = false;
	// Where the next block starts: the deeper levels use the buffer too.
	off_t next_block = 0;
	while (!found && lseek(fd, next_block, SEEK_SET) == next_block) {
		long const n = syscall(SYS_getdents64, fd, r.entries,
		                       sizeof r.entries);
		if (n <= 0) {
			break;
		}
		size_t at = 0;
		// Each name is copied out before the search goes deeper.
		while (!found && at < static_cast<size_t>(n)) {
			unsigned char const *const entry = r.entries + at;
			unsigned short record = 0;
			memcpy(&record, entry + 16, sizeof record);
			int64_t offset = 0;
			memcpy(&offset, entry + 8, sizeof offset);
			if (record == 0) {
				break;
			}
			at += record;
			next_block = static_cast<off_t>(offset);
			unsigned char const type = entry[entry_type_at];
			char const *const name = reinterpret_cast<char const *>(
			        entry + entry_name_at);
			// A file system that does not say what an entry is
			// leaves it to the open below to find out.
			if ((type != entry_dir && type != entry_unknown) ||
			    strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
				continue;
			}
			size_t next = length;
			found = append(r.cgroup_dir, sizeof r.cgroup_dir, &next,
			               "/", 1) &&
			        append(r.cgroup_dir, sizeof r.cgroup_dir, &next,
			               name, strlen(name)) &&
			        search_cgroup(r, files, next, depth - 1);
			if (!found && depth > 1) {
				// The deeper levels wrote over the block:
				// read again from the entry after this one.
				break;
			}
		}
	}
	close(fd);
	return found;
}

// Whether the directory that the first length bytes of cgroup_dir name
// holds name.
bool has_file(reading &r, size_t length, char const *name)
{
	return make_path(r, r.cgroup_dir, length, "/", name) &&
	       access(r.path, F_OK) == 0;
}

// The identity of the directory that the first cgroup_dir_length bytes of
// cgroup_dir name; false when it is not there.
bool cgroup_dir_identity(reading &r, dev_t *device, ino_t *inode)
{
	struct stat status = {};
	if (!make_path(r, r.cgroup_dir, r.cgroup_dir_length, "") ||
	    stat(r.path, &status) != 0 || !S_ISDIR(status.st_mode)) {
		return false;
	}
	*device = status.st_dev;
	*inode = status.st_ino;
	return true;
}

// Whether that directory is still the one found: not gone, and not another
// at its path.
bool cgroup_dir_unchanged(reading &r)
{
	dev_t device = 0;
	ino_t inode = 0;
	return cgroup_dir_identity(r, &device, &inode) &&
	       device == r.cgroup_device && inode == r.cgroup_inode;
}

// Finds the mount of the hierarchy in /proc/self/mountinfo (proc(5)), the
// first of its type that has the memory controller and shows the process's
// cgroup, and that cgroup's directory on it, into cgroup_dir.
//	34 32 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory
//	30 22 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw
// Sets *found when it is found; returns why not when a limit may apply
// that cannot be read, and null also when the unified hierarchy has no
// memory controller, as then no limit applies.
char const *find_cgroup_dir(reading &r, char const *root,
                            cgroup_files const &files, bool *found)
{
	*found = false;
	r.root_in_sight = false;
	forget_kept(r, true);
	if (!make_path(r, root, "/proc/self/mountinfo") ||
	    !r.mounts->open(r.path)) {
		return "cannot read /proc/self/mountinfo";
	}
	bool const v1 = files.hierarchical != nullptr;
	bool shown = false;
	for (char *line = r.mounts->next(); line != nullptr;
	     line = r.mounts->next()) {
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
		    options == nullptr || strcmp(type, files.mount_type) != 0 ||
		    (v1 && !has_item(options, "memory", ','))) {
			continue;
		}
		// A mount of another cgroup, such as a sibling's bound
		// into a container, does not show this one: the next may.
		unescape(fields[3]);
		unescape(fields[4]);
		size_t depth = 0;
		mapping const how =
		        map_onto_mount(r, root, fields[3], fields[4], &depth);
		// A directory of that name is not enough: another mount at
		// the same place, as when a container binds a cgroup over
		// the hierarchy, hides this one, and the path then leads to
		// another cgroup's directory or to none.  The cgroup that
		// lists the process is its own.
		if (how == mapping::below) {
			shown = lists_this_process(r, files,
			                           r.cgroup_dir_length);
		} else if (how == mapping::search) {
			shown = depth <= deepest_search &&
			        search_cgroup(r, files, r.mount_length, depth);
		}
		if (shown) {
			break;
		}
	}
	if (!r.mounts->close()) {
		return "cannot read /proc/self/mountinfo";
	}
	// Taken after the listing, and the listing read again: another
	// directory in its place in between is then seen by one or the other.
	if (!shown ||
	    !cgroup_dir_identity(r, &r.cgroup_device, &r.cgroup_inode) ||
	    !lists_this_process(r, files, r.cgroup_dir_length)) {
		return no_cgroup_dir;
	}

	// A unified hierarchy whose top has no memory controller limits no
	// memory, when that top is the hierarchy's root, which alone has no
	// cgroup.type.  Below it, as in a container, a parent that keeps the
	// controller to itself may still limit memory out of sight.
	//	cgroup.controllers (cgroups(7)): cpuset cpu io memory pids
	if (!v1) {
		if (!make_path(r, r.cgroup_dir, r.mount_length,
		               "/cgroup.controllers") ||
		    !r.reader->open(r.path)) {
			return no_cgroup_file;
		}
		char const *const line = r.reader->next();
		bool const memory =
		        line != nullptr && has_item(line, "memory", ' ');
		if (!r.reader->close()) {
			return no_cgroup_file;
		}
		if (!memory) {
			return has_file(r, r.mount_length, "cgroup.type")
			               ? no_cgroup_file
			               : nullptr;
		}
	}
	// v1 gives release_agent to the root of a hierarchy alone, not to
	// the root of a cgroup namespace nor to a cgroup bound elsewhere.
	r.root_in_sight = v1 && has_file(r, r.mount_length, "release_agent");
	*found = true;
	return nullptr;
}

// A number from the file name of the first length bytes of cgroup_dir.
number_file read_cgroup_number(reading &r, size_t length, char const *name,
                               char const *unlimited_word, uint64_t *value)
{
	if (!make_path(r, r.cgroup_dir, length, "/", name)) {
		return number_file::failed;
	}
	return read_number_file(r, name, length, unlimited_word, value);
}

// A line of memory.stat of the first length bytes of cgroup_dir; false when
// it has none, and *failed when the file is there but could not be read.
bool read_stat(reading &r, size_t length, char const *key, uint64_t *value,
               bool *failed)
{
	key_value field = {key, 0, false};
	if (!make_path(r, r.cgroup_dir, length, "/", stat_file) ||
	    !read_keys(r, stat_file, length, &field, 1)) {
		*failed = errno != ENOENT;
		return false;
	}
	*value = field.bytes;
	return field.found;
}

// The page cache of the cgroup whose directory is the first length bytes of
// cgroup_dir that the kernel reclaims before it runs out: its clean file
// pages, active and inactive.  Not v2's file nor v1's cache, which hold
// shared memory and tmpfs pages, which cannot go without swap.  0 when the
// file or its lines are missing; false when it cannot be read.
//	memory.stat (cgroup-v2.rst): active_file 10485760
bool reclaimable_cache(reading &r, cgroup_files const &files, size_t length,
                       uint64_t *bytes)
{
	key_value fields[] = {{files.file_pages[0], 0, false},
	                      {files.file_pages[1], 0, false},
	                      {files.unclean_pages[0], 0, false},
	                      {files.unclean_pages[1], 0, false}};
	*bytes = 0;
	if (!make_path(r, r.cgroup_dir, length, "/", stat_file)) {
		return false;
	}
	if (!read_keys(r, stat_file, length, fields,
	               sizeof fields / sizeof *fields)) {
		return errno == ENOENT;
	}
	*bytes = headroom(saturating_add(fields[0].bytes, fields[1].bytes),
	                  saturating_add(fields[2].bytes, fields[3].bytes));
	return true;
}

// The headroom of the cgroup whose directory is the first length bytes of
// cgroup_dir, UINT64_MAX when it sets no limit, its own limit, UINT64_MAX
// when none, and in *binds the limit that gives them; why not, when its
// files cannot be read.
char const *level_headroom(reading &r, cgroup_files const &files, size_t length,
                           uint64_t *room, uint64_t *own_limit,
                           memory_limit *binds)
{
	uint64_t limit = UINT64_MAX;
	uint64_t n = 0;
	number_file const own =
	        read_cgroup_number(r, length, files.limit, files.unlimited, &n);
	if (own == number_file::number) {
		limit = n;
	} else if (own == number_file::failed ||
	           (own == number_file::missing && files.limit_everywhere)) {
		// A v2 cgroup lacks the file where its parent does not pass
		// the controller on, and the root.
		return no_cgroup_file;
	}
	// Above memory.high the kernel does not refuse memory but throttles
	// and reclaims, and a deep run would crawl: it binds as a limit too.
	// Where it is missing, as memory.max may be, it sets no limit.
	*binds = memory_limit::cgroup;
	if (files.high != nullptr) {
		number_file const high = read_cgroup_number(
		        r, length, files.high, files.unlimited, &n);
		if (high == number_file::failed) {
			return no_cgroup_file;
		}
		if (high == number_file::number && n < limit) {
			limit = n;
			*binds = memory_limit::cgroup_high;
		}
	}
	*room = UINT64_MAX;
	*own_limit = limit;
	if (limit == UINT64_MAX ||
	    (files.unlimited == nullptr && limit >= v1_unlimited_from)) {
		*own_limit = UINT64_MAX;
		return nullptr;
	}
	uint64_t used = 0;
	if (read_cgroup_number(r, length, files.usage, nullptr, &used) !=
	    number_file::number) {
		return no_cgroup_file;
	}
	// The usage counts the page cache of files read and written, and the
	// kernel reclaims the clean part of it before it runs out: that much
	// is still to be had, as container runtimes count it too.
	uint64_t cache = 0;
	if (!reclaimable_cache(r, files, length, &cache)) {
		return no_cgroup_file;
	}
	used = used > cache ? used - cache : 0;
	*room = headroom(limit, used);
	return nullptr;
}

char const *const hidden_limit =
        "cannot read the usage of a memory cgroup out of sight";

// Tightens budget by the headroom of the cgroup found in cgroup_dir and of
// its ancestors up to the top of the hierarchy as mounted, naming the
// tightest by its path below the mount point; returns why not, when that
// cannot be read.
char const *cgroup_headroom(reading &r, cgroup_files const &files,
                            memory_budget *budget)
{
	// v1: the tightest limit of the leaf and of all its ancestors, some
	// of which a container may not see.  With all of them in sight it is
	// the tightest of those read below, and not read: memory.stat is the
	// dearest file that a check reads.
	uint64_t hierarchical = UINT64_MAX;
	if (files.hierarchical != nullptr && !r.root_in_sight) {
		bool failed = false;
		if (!read_stat(r, r.cgroup_dir_length, files.hierarchical,
		               &hierarchical, &failed)) {
			return no_cgroup_file;
		}
	}
	uint64_t tightest = UINT64_MAX;
	uint64_t tightest_limit = UINT64_MAX;
	size_t tightest_length = 0;
	memory_limit tightest_kind = memory_limit::cgroup;
	size_t length = r.cgroup_dir_length;
	for (;;) {
		uint64_t room = 0;
		uint64_t limit = UINT64_MAX;
		memory_limit kind = memory_limit::cgroup;
		char const *const unread =
		        level_headroom(r, files, length, &room, &limit, &kind);
		if (unread != nullptr) {
			return unread;
		}
		if (room < tightest) {
			tightest = room;
			tightest_length = length;
			tightest_kind = kind;
		}
		tightest_limit = smaller(tightest_limit, limit);
		if (length <= r.mount_length) {
			break;
		}
		do {
			--length;
		} while (length > r.mount_length &&
		         r.cgroup_dir[length] != '/');
	}
	// A limit tighter than every one in sight is set above them, where
	// the usage that it holds to, siblings' included, cannot be read.
	char const *const hidden =
	        hierarchical < tightest_limit &&
	                        hierarchical < v1_unlimited_from
	                ? hidden_limit
	                : nullptr;
	if (tightest == UINT64_MAX) {
		return hidden;
	}
	size_t detail_length = 0;
	if (tightest_length == r.mount_length) {
		append(r.limit_detail, PATH_MAX, &detail_length, "/", 1);
	} else {
		append(r.limit_detail, PATH_MAX, &detail_length,
		       r.cgroup_dir + r.mount_length,
		       tightest_length - r.mount_length);
	}
	tighten(budget, tightest, tightest_kind, r.limit_detail);
	return hidden;
}

// Finds the process's memory cgroup of the hierarchy that
// find_cgroup_path() found, from the path that it named, into cgroup_path,
// cgroup_dir and files, and tightens budget by its headroom and its
// ancestors'; returns why not, when a limit may apply that cannot be read.
// What it finds, or why it could not, holds for the checks during the run
// until the process is found elsewhere.
char const *cgroup_limits_of(reading &r, memory_hierarchy hierarchy,
                             memory_budget *budget)
{
	// A process moved after the file was read is listed in no cgroup of
	// the path that it named: where the file names another now, that is
	// looked for once more.
	for (int tries = 2;; --tries) {
		r.files = nullptr;
		r.hierarchy = hierarchy;
		r.cgroup_unread = nullptr;
		r.cgroup_path[0] = '\0';
		if (hierarchy == memory_hierarchy::unreadable) {
			return "cannot read /proc/self/cgroup";
		}
		if (hierarchy == memory_hierarchy::none) {
			return nullptr;
		}
		memcpy(r.cgroup_path, r.named_path, sizeof r.cgroup_path);
		cgroup_files const &files =
		        hierarchy == memory_hierarchy::v1 ? v1_files : v2_files;
		bool found = false;
		char const *const unread =
		        find_cgroup_dir(r, r.root, files, &found);
		if (found) {
			r.files = &files;
			return cgroup_headroom(r, files, budget);
		}
		r.cgroup_unread = unread;
		if (unread != no_cgroup_dir || tries == 1) {
			return unread;
		}
		hierarchy = find_cgroup_path(r, r.root);
		if (hierarchy == r.hierarchy &&
		    strcmp(r.named_path, r.cgroup_path) == 0) {
			return unread;
		}
	}
}

// The same, for a check during the run: the cgroup that /proc/self/cgroup
// names now is found again only where it is not the one found before, or
// that one's directory is gone or another in its place, as when the process
// was moved, its cgroup renamed or another cgroup bound over it.  Reading
// the file and looking at the directory cost a check little; the search
// through the mounts is done again only then.
char const *cgroup_limits_now(reading &r, memory_budget *budget)
{
	memory_hierarchy const hierarchy = find_cgroup_path(r, r.root);
	if (hierarchy == memory_hierarchy::unreadable) {
		return "cannot read /proc/self/cgroup";
	}
	bool const same = hierarchy == r.hierarchy &&
	                  (hierarchy == memory_hierarchy::none ||
	                   strcmp(r.named_path, r.cgroup_path) == 0);
	if (!same || (r.files != nullptr && !cgroup_dir_unchanged(r))) {
		return cgroup_limits_of(r, hierarchy, budget);
	}
	return r.files != nullptr ? cgroup_headroom(r, *r.files, budget)
	                          : r.cgroup_unread;
}

char const *or_empty(char const *root)
{
	return root != nullptr ? root : "";
}

// Tightens budget by the memory available and, under strict overcommit,
// the headroom under the commit limit; returns the first of what could not
// be read.
char const *system_limits(reading &r, char const *root, memory_budget *budget)
{
	key_value fields[] = {{"MemAvailable", 0, false},
	                      {"CommitLimit", 0, false},
	                      {"Committed_AS", 0, false}};
	char const *const meminfo = "cannot read /proc/meminfo";
	char const *unread = nullptr;
	if (!make_path(r, root, meminfo_file) ||
	    !read_keys(r, meminfo_file, 0, fields,
	               sizeof fields / sizeof *fields) ||
	    !fields[0].found) {
		unread = meminfo;
	} else {
		tighten(budget, fields[0].bytes, memory_limit::free_memory);
	}

	// Under strict overcommit a mapping fails once the commit limit is
	// reached, however much memory is free.
	uint64_t mode = 0;
	if (!make_path(r, root, overcommit_file) ||
	    read_number_file(r, overcommit_file, 0, nullptr, &mode) !=
	            number_file::number) {
		return first_of(unread,
		                "cannot read /proc/sys/vm/overcommit_memory");
	}
	if (mode == 2) {
		if (!fields[1].found || !fields[2].found) {
			return meminfo;
		}
		tighten(budget, headroom(fields[1].bytes, fields[2].bytes),
		        memory_limit::commit_limit);
	}
	return unread;
}

// The files' part of the budget, and in *unread the first of what could not
// be read.
memory_budget budget_from_files(reading &r, char const *root,
                                char const **unread)
{
	forget_kept(r, false);
	// A root too long to keep is too long for any path put after it, so
	// that nothing under it was read, which holds for every check.
	size_t length = 0;
	if (!append(r.root, sizeof r.root, &length, or_empty(root),
	            strlen(or_empty(root)))) {
		r.root[0] = '\0';
	}
	memory_budget budget = no_memory_limit;
	*unread = system_limits(r, or_empty(root), &budget);
	memory_hierarchy const hierarchy = find_cgroup_path(r, or_empty(root));
	*unread = first_of(*unread, cgroup_limits_of(r, hierarchy, &budget));
	return budget;
}

// The resource limits' part, likewise.
memory_budget budget_from_limits(reading &r, char const *root,
                                 char const **unread)
{
	memory_budget budget = no_memory_limit;
	*unread = nullptr;
	struct rlimit as = {};
	struct rlimit data = {};
	if (getrlimit(RLIMIT_AS, &as) != 0 ||
	    getrlimit(RLIMIT_DATA, &data) != 0) {
		*unread = "cannot read the resource limits";
		return budget;
	}
	bool const has_as = as.rlim_cur != RLIM_INFINITY;
	bool const has_data = data.rlim_cur != RLIM_INFINITY;
	if (!has_as && !has_data) {
		return budget;
	}

	key_value fields[] = {{"VmSize", 0, false}, {"VmData", 0, false}};
	if (!make_path(r, or_empty(root), status_file) ||
	    !read_keys(r, status_file, 0, fields,
	               sizeof fields / sizeof *fields) ||
	    !fields[0].found || !fields[1].found) {
		*unread = "cannot read /proc/self/status";
		return budget;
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

} // namespace

memory_budget memory_budget_from_files(char const *root)
{
	char const *unread = nullptr;
	memory_budget const budget =
	        budget_from_files(start_reading(found_detail), root, &unread);
	return held_to_fallback(budget, unread);
}

memory_budget memory_budget_from_limits(char const *root)
{
	char const *unread = nullptr;
	memory_budget const budget =
	        budget_from_limits(start_reading(found_detail), root, &unread);
	return held_to_fallback(budget, unread);
}

memory_budget find_memory_budget()
{
	reading &r = start_reading(found_detail);
	char const *files_unread = nullptr;
	char const *limits_unread = nullptr;
	memory_budget budget = budget_from_files(r, "", &files_unread);
	budget = held_to_fallback(budget, files_unread);
	memory_budget limits = budget_from_limits(r, "", &limits_unread);
	limits = held_to_fallback(limits, limits_unread);
	r.unread_before_run = first_of(files_unread, limits_unread);
	tighten(&budget, limits.bytes, limits.limit, limits.detail);
	if (budget.limit == memory_limit::stack_limit) {
		// What the resource limits themselves allow, which needs no
		// file, still holds.
		int const resources[] = {RLIMIT_STACK, RLIMIT_AS, RLIMIT_DATA};
		for (int const resource : resources) {
			struct rlimit limit = {};
			if (getrlimit(resource, &limit) == 0 &&
			    limit.rlim_cur != RLIM_INFINITY) {
				budget.bytes =
				        smaller(budget.bytes, limit.rlim_cur);
			}
		}
	}
	return budget;
}

memory_budget recheck_memory_budget()
{
	reading &r = start_reading(state.checked_detail);
	pid_t const self = getpid();
	if (r.kept_by != self) {
		forget_kept(r, false);
		r.kept_by = self;
	}
	r.keeping = true;
	memory_budget budget = no_memory_limit;
	char const *unread = first_of(r.unread_before_run,
	                              system_limits(r, r.root, &budget));
	unread = first_of(unread, cgroup_limits_now(r, &budget));
	// RLIMIT_DATA counts what a step opens; the reservation already
	// counts under RLIMIT_AS.
	struct rlimit data = {};
	if (getrlimit(RLIMIT_DATA, &data) != 0) {
		unread = first_of(unread, "cannot read the resource limits");
	} else if (data.rlim_cur != RLIM_INFINITY) {
		key_value field = {"VmData", 0, false};
		if (!make_path(r, "", status_file) ||
		    !read_keys(r, status_file, 0, &field, 1) || !field.found) {
			unread = first_of(unread,
			                  "cannot read /proc/self/status");
		} else {
			tighten(&budget, headroom(data.rlim_cur, field.bytes),
			        memory_limit::ulimit_d);
		}
	}
	return held_to_fallback(budget, unread);
}
