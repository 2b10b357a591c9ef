// Reading the kernel's text files through one static buffer: the stack may
// be a few kilobytes.
#include "proc_text.hpp"

#include "line_reader.hpp"
#include "memory_budget.hpp"
#include "unsigned_arithmetic.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

char *skip_blanks(char *p)
{
	while (*p == ' ' || *p == '\t') {
		++p;
	}
	return p;
}

// Leaves both *p and *value alone when no digit stands at *p, so a caller can go on to try the
// same text as a word.
bool parse_number(char **p, uint64_t *value)
{
	char *s = *p;
	uint64_t v = 0;
	for (; *s >= '0' && *s <= '9'; ++s) {
		auto const digit = static_cast<uint64_t>(*s - '0');
		// The test comes before the multiplication, which could wrap. With v at
		// 1844674407370955161 a digit 5 still gives UINT64_MAX exactly, while a 6 saturates; once
		// saturated, v stays so for the digits left.
		v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
	}
	if (s == *p) {
		return false;
	}
	*p = s;
	*value = v;
	return true;
}

// Compares whole items, so "mem" is not found in "cpu,memory". An empty list counts as one empty
// item.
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

// Cuts the text in place. Two spaces in a row give an empty field between them, but a space at the
// very end gives none after it.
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

// Works in place, since out never passes in. "\040" becomes 0 * 64 + 4 * 8 + 0 = 32, a space; a
// first digit of at most 3 keeps the value within a byte.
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

bool append(char *dst, size_t size, size_t *length, char const *s, size_t n)
{
	// Equality is refused too, to leave a byte for the terminator: with size 8 and *length 5, two
	// bytes fit and three do not. *length must not exceed size, or the subtraction wraps.
	if (n >= size - *length) {
		return false;
	}
	memcpy(dst + *length, s, n);
	*length += n;
	dst[*length] = '\0';
	return true;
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

dir_path proc_dir(file_set &files)
{
	return {files.root, strlen(files.root)};
}

// An empty name gives dir itself, without a slash after it. An empty root and "proc/meminfo" give
// "/proc/meminfo".
bool make_path(file_set &files, dir_path dir, char const *name)
{
	size_t end = 0;
	return !files.root_too_long &&
	       append(files.path, sizeof files.path, &end, dir.text,
	              dir.length) &&
	       (*name == '\0' ||
	        append(files.path, sizeof files.path, &end, "/", 1)) &&
	       append(files.path, sizeof files.path, &end, name, strlen(name));
}

namespace {

// Compares the pointers, not the text: a file is found again only through the same name and
// directory arrays. Text rewritten in such an array would still match the old descriptor, so its
// entries must be forgotten first.
kept_file *find_kept(file_set &files, dir_path dir, char const *name)
{
	for (size_t i = 0; i < files.kept_count; ++i) {
		kept_file &k = files.kept[i];
		if (k.name == name && k.dir == dir.text &&
		    k.dir_length == dir.length) {
			return &k;
		}
	}
	return nullptr;
}

// Closes the file kept by that directory and name; false when none was.  One
// that then fails to read is opened afresh once: the kernel takes a cgroup's
// files away when its controller is taken from it, and puts new ones in
// their place when it is given back.
bool forget_file(file_set &files, dir_path dir, char const *name)
{
	kept_file *const k = find_kept(files, dir, name);
	if (k == nullptr) {
		return false;
	}
	// The last entry then fills the gap, so the order of entries is not kept.
	close(k->fd);
	*k = files.kept[--files.kept_count];
	return true;
}

number_file read_number_once(file_set &files, dir_path dir, char const *name,
                             char const *unlimited_word, uint64_t *value)
{
	if (!open_file(files, dir, name)) {
		return errno == ENOENT ? number_file::missing
		                       : number_file::failed;
	}
	char *p = files.reader.next();
	// Stays so for an empty file, or for a number with anything but blanks after it.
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
	return files.reader.close() ? result : number_file::failed;
}

// Takes the field whose key begins line, if any; false when its line is not
// in good form.
bool take_field(char *line, key_value *fields, size_t count)
{
	for (size_t i = 0; i < count; ++i) {
		size_t const length = strlen(fields[i].key);
		char *p = line + length;
		// The byte at p is looked at only once the whole key has matched. Requiring a separator
		// there keeps a key from matching a longer one that it begins.
		if (strncmp(line, fields[i].key, length) != 0 ||
		    (*p != ':' && *p != ' ')) {
			continue;
		}
		p = skip_blanks(*p == ':' ? p + 1 : p);
		uint64_t n = 0;
		bool const number = parse_number(&p, &n);
		p = skip_blanks(p);
		// "MemAvailable: 2048 kB" gives 2097152; a number without a unit is taken as it stands.
		if (number && strcmp(p, "kB") == 0) {
			n = saturating_multiply(n, 1024);
		} else if (!number || *p != '\0') {
			return false;
		}
		fields[i].bytes = n;
		fields[i].found = true;
		return true;
	}
	return true;
}

bool read_keys_once(file_set &files, dir_path dir, char const *name,
                    key_value *fields, size_t count)
{
	// Cleared on each attempt, so that a second one keeps nothing found by the first.
	for (size_t i = 0; i < count; ++i) {
		fields[i].bytes = 0;
		fields[i].found = false;
	}
	if (!open_file(files, dir, name)) {
		return false;
	}
	bool malformed = false;
	for (char *line = files.reader.next(); line != nullptr;
	     line = files.reader.next()) {
		// take_field() stands first so that it still runs after a malformed line.
		malformed = !take_field(line, fields, count) || malformed;
	}
	if (!files.reader.close()) {
		return false;
	}
	if (malformed) {
		errno = EINVAL;
		return false;
	}
	return true;
}

} // namespace

bool open_file(file_set &files, dir_path dir, char const *name)
{
	if (!make_path(files, dir, name)) {
		errno = ENAMETOOLONG;
		return false;
	}
	if (!files.keeping) {
		return files.reader.open(files.path);
	}
	if (kept_file const *const k = find_kept(files, dir, name)) {
		files.reader.reread(k->fd);
		return true;
	}
	// With the table full, the file is opened for this one reading, and the reader's close()
	// closes it.
	if (files.kept_count == most_kept) {
		return files.reader.open(files.path);
	}
	int fd = -1;
	do {
		fd = open(files.path, O_RDONLY | O_CLOEXEC);
	} while (fd < 0 && errno == EINTR);
	if (fd < 0) {
		return false;
	}
	// The entry owns fd from here on, and reread() only borrows it.
	files.kept[files.kept_count++] = {dir.text, dir.length, name, fd};
	files.reader.reread(fd);
	return true;
}

void forget_kept(file_set &files, char const *dir)
{
	size_t left = 0;
	for (size_t i = 0; i < files.kept_count; ++i) {
		if (dir != nullptr && files.kept[i].dir != dir) {
			// left never passes i, so no entry is overwritten before it has been looked at.
			files.kept[left++] = files.kept[i];
		} else {
			close(files.kept[i].fd);
		}
	}
	files.kept_count = left;
}

number_file read_number(file_set &files, dir_path dir, char const *name,
                        char const *unlimited_word, uint64_t *value)
{
	number_file const result =
	        read_number_once(files, dir, name, unlimited_word, value);
	// A missing file is an answer, not a failure, and is not tried again.
	if (result == number_file::failed && forget_file(files, dir, name)) {
		return read_number_once(files, dir, name, unlimited_word,
		                        value);
	}
	return result;
}

bool read_keys(file_set &files, dir_path dir, char const *name,
               key_value *fields, size_t count)
{
	return read_keys_once(files, dir, name, fields, count) ||
	       (forget_file(files, dir, name) &&
	        read_keys_once(files, dir, name, fields, count));
}
