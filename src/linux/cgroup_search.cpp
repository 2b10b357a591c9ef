// The search below a mount for the cgroup that lists the process, where a
// cgroup namespace hides the mount's root.
#include "cgroup_search.hpp"

#include "cgroup_locate.hpp"
#include "proc_text.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Whether dir's name, a list of process or thread IDs one a line, holds
// this process's ID; *read is false when the file cannot be read.
//	912
bool lists_own_id(file_set &files, dir_path dir, char const *name, bool *read)
{
	*read = false;
	if (!make_path(files, dir, name) || !files.reader.open(files.path)) {
		return false;
	}
	auto const self = static_cast<uint64_t>(getpid());
	bool found = false;
	for (char *line = files.reader.next(); line != nullptr && !found;
	     line = files.reader.next()) {
		uint64_t pid = 0;
		found = parse_number(&line, &pid) && *line == '\0' &&
		        pid == self;
	}
	*read = files.reader.close();
	return found;
}

} // namespace

bool lists_this_process(file_set &files, cgroup_files const &table,
                        dir_path dir)
{
	bool read = false;
	return lists_own_id(files, dir, "cgroup.procs", &read) ||
	       (!read && lists_own_id(files, dir, table.threads, &read));
}

namespace {

// Where the search stands: the directory of the first length bytes of the
// buffer that every path of the search is built in.  A level below extends
// a copy, and its parent's stays as it was.
struct search_cursor {
	char *buffer;
	size_t length;
};

dir_path here(search_cursor at)
{
	return {at.buffer, at.length};
}

bool descend(search_cursor *at, char const *name, size_t length)
{
	return append(at->buffer, PATH_MAX, &at->length, "/", 1) &&
	       append(at->buffer, PATH_MAX, &at->length, name, length);
}

// struct linux_dirent64 { ino64_t d_ino; off64_t d_off;
//	unsigned short d_reclen; unsigned char d_type; char d_name[]; };
constexpr size_t entry_offset_at = 8;
constexpr size_t entry_length_at = 16;
constexpr size_t entry_type_at = 18;
constexpr size_t entry_name_at = 19;
constexpr unsigned char entry_dir = 4;     // DT_DIR
constexpr unsigned char entry_unknown = 0; // DT_UNKNOWN

// One entry of a block that getdents(2) filled.
struct dir_entry {
	char const *name;
	bool may_be_dir;
	off_t next; // where the entry after it starts
};

// The entry at *at of a block of size bytes, and *at moved past it; false
// at the end of the block.
bool next_entry(dir_block const &block, size_t size, size_t *at,
                dir_entry *entry)
{
	if (*at >= size) {
		return false;
	}
	unsigned char const *const p = block.entries + *at;
	unsigned short record = 0;
	memcpy(&record, p + entry_length_at, sizeof record);
	int64_t offset = 0;
	memcpy(&offset, p + entry_offset_at, sizeof offset);
	if (record == 0) {
		return false;
	}
	*at += record;
	entry->next = static_cast<off_t>(offset);
	entry->name = reinterpret_cast<char const *>(p + entry_name_at);
	// A file system that does not say what an entry is leaves it to the
	// open of the search to find out.
	unsigned char const type = p[entry_type_at];
	entry->may_be_dir = (type == entry_dir || type == entry_unknown) &&
	                    strcmp(entry->name, ".") != 0 &&
	                    strcmp(entry->name, "..") != 0;
	return true;
}

// What the search looks for and with, the same at every level: each level
// takes a reference to it, so that a deep search takes little of the stack.
struct search {
	cgroup_finder finder;
	cgroup_files const &table;
	char const *cgroup_path;
	cgroup_dir *dir; // where the directory found goes
};

bool search_from(search const &s, search_cursor at, size_t depth);

// Searches below each directory of a block of size bytes; *next_block is
// where to read on from.  The deeper levels write over the block, so that
// after a look below them the directory is read again from the entry after.
bool search_block(search const &s, search_cursor at, size_t depth, size_t size,
                  off_t *next_block)
{
	size_t offset = 0;
	dir_entry entry = {};
	while (next_entry(*s.finder.block, size, &offset, &entry)) {
		*next_block = entry.next;
		if (!entry.may_be_dir) {
			continue;
		}
		search_cursor below = at;
		if (descend(&below, entry.name, strlen(entry.name)) &&
		    search_from(s, below, depth - 1)) {
			return true;
		}
		if (depth > 1) {
			return false;
		}
	}
	return false;
}

// A directory is open only while its children are looked at, and listed
// without opendir(), which allocates.
bool search_from(search const &s, search_cursor at, size_t depth)
{
	file_set &files = *s.finder.files;
	if (depth == 0) {
		size_t full = at.length;
		if (!append(at.buffer, PATH_MAX, &full, s.cgroup_path,
		            trimmed(s.cgroup_path)) ||
		    !lists_this_process(files, s.table, {at.buffer, full})) {
			return false;
		}
		s.dir->length = full;
		return true;
	}
	if (!make_path(files, here(at), "")) {
		return false;
	}
	int const fd = open(files.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		return false;
	}
	bool found = false;
	off_t next_block = 0;
	while (!found && lseek(fd, next_block, SEEK_SET) == next_block) {
		long const n =
		        syscall(SYS_getdents64, fd, s.finder.block->entries,
		                sizeof s.finder.block->entries);
		if (n <= 0) {
			break;
		}
		found = search_block(s, at, depth, static_cast<size_t>(n),
		                     &next_block);
	}
	close(fd);
	return found;
}

} // namespace

bool search_cgroup(cgroup_finder finder, cgroup_files const &table,
                   char const *cgroup_path, size_t depth, cgroup_dir *dir)
{
	search const s = {finder, table, cgroup_path, dir};
	return search_from(s, {dir->text, dir->mount_length}, depth);
}
