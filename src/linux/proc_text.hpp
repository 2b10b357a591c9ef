// Reading the kernel's text files: numbers, keys and fields on a line, and
// the files that the checks during a run keep open.
#pragma once

#include "line_reader.hpp"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

char *skip_blanks(char *p);

// Reads the decimal digits at *p into *value, saturating, and moves *p past
// them; false when there are none.
bool parse_number(char **p, uint64_t *value);

// Whether word is one of the items of list, which separator divides.
bool has_item(char const *list, char const *word, char separator);

// Cuts the next space-separated field off *cursor; null when none is left.
char *next_field(char **cursor);

// mountinfo writes space, tab, line end and backslash in paths as \ooo.
void unescape(char *s);

// Appends the n bytes of s to the string of length *length in dst[size];
// false when they do not fit.
bool append(char *dst, size_t size, size_t *length, char const *s, size_t n);

// The length of a path without the slashes that end it.
size_t trimmed(char const *p);

// A directory: the first length bytes of text, which may go on past them.
struct dir_path {
	char const *text;
	size_t length;
};

// A file kept open by the directory and the name it was opened by.
struct kept_file {
	char const *dir;
	size_t dir_length;
	char const *name;
	int fd;
};

// As many as a check reads with a few levels of cgroups; a file beyond them
// is opened each time.
constexpr size_t most_kept = 32;

// What every file of the budget is read through.  All zero, so that it
// costs the program file nothing.
struct file_set {
	// Long enough for the longest cgroup path and what comes before it
	// on a line of /proc/self/cgroup.
	char text[PATH_MAX + 256]{};
	line_reader reader; // through text
	// The prefix of every absolute path, "" for the real system: the
	// checks during the run read where the budget was found.
	char root[PATH_MAX]{};
	bool root_too_long = false; // then no path is made
	char path[PATH_MAX]{};
	kept_file kept[most_kept]{};
	size_t kept_count = 0;
	pid_t kept_by = 0; // a child's /proc/self is not its parent's
	// Only a check keeps what it opens: the open costs more than the
	// read.
	bool keeping = false;
};

// The directory of the /proc files: the root.
dir_path proc_dir(file_set &files);

// Puts dir, "/" and name, if any, into files.path; false when that does not
// fit.
bool make_path(file_set &files, dir_path dir, char const *name);

// Opens dir's name into the reader.  A check keeps it open, and the next
// reads it again from its start; one that cannot be opened is not kept,
// and is tried again the next time.
bool open_file(file_set &files, dir_path dir, char const *name);

// Closes the files kept open in the directory buffer dir, or all of them
// where dir is null.
void forget_kept(file_set &files, char const *dir);

// What a file of one number, such as memory.max, turned out to hold.
enum class number_file {
	number,    // a number, in the value
	unlimited, // the word for no limit
	missing,   // no such file
	failed,    // it could not be read, or holds anything else
};

// The file of one number, or of unlimited_word where that is not null:
//	memory.max (cgroups(7)): 314572800, or max
//	memory.limit_in_bytes (cgroups(7)): 314572800
//	overcommit_memory (proc(5)): 2
number_file read_number(file_set &files, dir_path dir, char const *name,
                        char const *unlimited_word, uint64_t *value);

// One line of a file of keys and values, in bytes.
struct key_value {
	char const *key;
	uint64_t bytes;
	bool found;
};

// Fills in the fields that the file has and leaves the others not found;
// false when it cannot be read, and false with errno EINVAL when a field's
// line is not in good form.  One reader for the three forms of such lines:
//	/proc/meminfo (proc(5)):	MemAvailable:   12345678 kB
//	/proc/self/status (proc(5)):	VmSize:	   12345 kB
//	memory.stat (cgroups(7)):	inactive_file 272629760
bool read_keys(file_set &files, dir_path dir, char const *name,
               key_value *fields, size_t count);
