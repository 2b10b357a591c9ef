// Reads a file a line at a time through a buffer that its caller owns.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The reader allocates nothing and keeps nothing of its own on the stack, so
// that it serves where the stack may be a few kilobytes: the caller passes a
// buffer, static for the program, as large as the longest line it wants.
class line_reader {
public:
	// buffer holds at least 2 bytes: a line of one byte and its end.
	// Constant, so that a reader at namespace scope costs the start of
	// the program nothing; for the same reason it has no destructor, and
	// its user closes what it opens.
	constexpr line_reader(char *buffer, size_t size)
	    : buffer_(buffer), size_(size)
	{
	}

	// One without a buffer yet, so that a static holding it can be all
	// zero and take no room in the program file.
	constexpr line_reader() = default;

	// Gives the reader its buffer, as the constructor does.
	void use_buffer(char *buffer, size_t size)
	{
		buffer_ = buffer;
		size_ = size;
	}

	line_reader(line_reader const &) = delete;
	line_reader &operator=(line_reader const &) = delete;
	line_reader(line_reader &&) = delete;
	line_reader &operator=(line_reader &&) = delete;

	// Opens path; false with errno set when it cannot.
	bool open(char const *path);

	// Reads fd, which its caller keeps open, from its start again, by
	// offset (pread(2)), so that a file of the kernel's shows what it
	// holds now; close() leaves fd open.  Such a file gives all that it
	// holds to one read that has the room, so a shorter read ends it: a
	// read past the end would make the whole file again only to find
	// none.
	void reread(int fd);

	// The next line with its line end ("\n" or "\r\n") cut off, in the
	// buffer until the next call; null at the end of the file or on an
	// error.  A line of more than size - 2 bytes, which the buffer cannot
	// hold with its line end and the string's, is skipped whole: the
	// lines wanted are far shorter, and one that is not found sets no
	// looser limit.  The last line may lack its line end.
	char *next();

	// Closes the file; false when a read of it had failed, so that what
	// was read is not the whole file.
	bool close();

	// Whether a line too long for the buffer was skipped since open():
	// a reader that must see every line takes the file as unread.
	bool skipped() const
	{
		return skipped_;
	}

private:
	char *take_line(bool *skipping);
	void make_room(bool *skipping);
	// Reads on after what the buffer holds: the count, 0 at the end.
	ssize_t fill();

	char *buffer_ = nullptr;
	size_t size_ = 0;
	size_t start_ = 0; // first byte not yet handed out
	size_t end_ = 0;   // end of what has been read
	int fd_ = 0;
	bool open_ = false; // all zero is a reader with no file
	off_t offset_ = 0;  // where the next pread(2) of a kept fd starts
	bool kept_ = false;
	bool ended_ = false; // a short read of a kept fd was its end
	bool failed_ = false;
	bool skipped_ = false;
};
