// The line reader: read(2) into the caller's buffer, lines handed out in place.
#include "line_reader.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

bool line_reader::open(char const *path)
{
	close();
	do {
		fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
	} while (fd_ < 0 && errno == EINTR);
	open_ = fd_ >= 0;
	start_ = 0;
	end_ = 0;
	failed_ = false;
	skipped_ = false;
	return open_;
}

void line_reader::reread(int fd)
{
	close();
	fd_ = fd;
	open_ = true;
	kept_ = true;
	ended_ = false;
	offset_ = 0;
	start_ = 0;
	end_ = 0;
	failed_ = false;
	skipped_ = false;
}

bool line_reader::close()
{
	if (open_ && !kept_) {
		::close(fd_);
	}
	open_ = false;
	kept_ = false;
	ended_ = false;
	return !failed_;
}

// Cuts off a line that the buffer holds whole, passing over the end of
// one being skipped; null when it holds none.
char *line_reader::take_line(bool *skipping)
{
	for (;;) {
		char *const begin = buffer_ + start_;
		auto *const end =
		        static_cast<char *>(memchr(begin, '\n', end_ - start_));
		if (end == nullptr) {
			return nullptr;
		}
		start_ = static_cast<size_t>(end + 1 - buffer_);
		if (*skipping) {
			*skipping = false;
			continue;
		}
		*end = '\0';
		if (end > begin && end[-1] == '\r') {
			end[-1] = '\0';
		}
		return begin;
	}
}

// Moves what is left to the front, and drops a line that fills the whole
// buffer.
void line_reader::make_room(bool *skipping)
{
	memmove(buffer_, buffer_ + start_, end_ - start_);
	end_ -= start_;
	start_ = 0;
	if (end_ == size_ - 1) {
		*skipping = true;
		skipped_ = true;
		end_ = 0;
	}
}

ssize_t line_reader::fill()
{
	size_t const room = size_ - 1 - end_;
	ssize_t n = 0;
	while (!ended_) {
		n = kept_ ? pread(fd_, buffer_ + end_, room, offset_)
		          : read(fd_, buffer_ + end_, room);
		if (n >= 0 || errno != EINTR) {
			break;
		}
	}
	if (kept_ && n >= 0) {
		offset_ += n;
		ended_ = static_cast<size_t>(n) < room;
	}
	return n;
}

char *line_reader::next()
{
	if (!open_) {
		return nullptr;
	}
	bool skipping = false;
	for (;;) {
		if (char *const line = take_line(&skipping)) {
			return line;
		}
		make_room(&skipping);
		ssize_t const n = fill();
		if (n < 0) {
			failed_ = true;
			return nullptr;
		}
		if (n == 0) {
			if (end_ == 0 || skipping) {
				return nullptr;
			}
			// The last line, without its line end.
			buffer_[end_] = '\0';
			if (buffer_[end_ - 1] == '\r') {
				buffer_[end_ - 1] = '\0';
			}
			start_ = end_;
			return buffer_;
		}
		end_ += static_cast<size_t>(n);
	}
}
