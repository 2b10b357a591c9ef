// Unit table for the line reader, with a buffer far smaller than its lines.
#include "line_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct lines_case {
	char const *name;
	std::string text;
	std::vector<std::string> lines;
};

// Every line that the reader hands out of text, through a buffer of size
// bytes, and whether the file then read whole.
std::vector<std::string> read_all(std::string const &text, std::size_t size,
                                  bool *whole)
{
	fs::path const file = fs::path(testing::TempDir()) /
	                      ("line_reader_" + std::to_string(getpid()));
	std::ofstream(file, std::ios::binary) << text;
	std::vector<char> buffer(size);
	line_reader reader(buffer.data(), buffer.size());
	std::vector<std::string> lines;
	EXPECT_TRUE(reader.open(file.c_str()));
	for (char const *line = reader.next(); line != nullptr;
	     line = reader.next()) {
		lines.emplace_back(line);
	}
	*whole = reader.close();
	fs::remove(file);
	return lines;
}

TEST(line_reader, hands_out_the_lines_that_fit_its_buffer)
{
	lines_case const cases[] = {
	        {"empty file", "", {}},
	        {"one line", "abc\n", {"abc"}},
	        {"no final line end", "abc\ndef", {"abc", "def"}},
	        {"empty lines", "\n\nx\n", {"", "", "x"}},
	        {"crlf", "ab\r\ncd\r\n", {"ab", "cd"}},
	        {"crlf without the final lf", "ab\r\ncd\r", {"ab", "cd"}},
	        // Six bytes, the line end and the byte kept for the string's
	        // end fill the buffer of eight: the longest line it holds.
	        {"exactly the buffer", "123456\nab\n", {"123456", "ab"}},
	        {"one byte too long", "1234567\nab\n", {"ab"}},
	        // A line that takes several fillings of the buffer is
	        // skipped whole, and none of its tail reads as a line.
	        {"far too long",
	         "x\n" + std::string(50, 'y') + "\nz\n",
	         {"x", "z"}},
	        {"too long at the end", "x\n" + std::string(50, 'y'), {"x"}},
	        {"many short lines",
	         "a\nb\nc\nd\ne\nf\ng\nh\n",
	         {"a", "b", "c", "d", "e", "f", "g", "h"}},
	};
	for (auto const &c : cases) {
		bool whole = false;
		EXPECT_EQ(read_all(c.text, 8, &whole), c.lines) << c.name;
		EXPECT_TRUE(whole) << c.name;
	}
}

TEST(line_reader, tells_a_failed_read_from_the_end)
{
	// A directory opens, and every read of it fails.
	char buffer[8];
	line_reader reader(buffer, sizeof buffer);
	ASSERT_TRUE(reader.open(testing::TempDir().c_str()));
	EXPECT_EQ(reader.next(), nullptr);
	EXPECT_FALSE(reader.close());

	EXPECT_FALSE(reader.open("/nonexistent/line_reader"));
	EXPECT_EQ(reader.next(), nullptr);
}

// A reader that is all zero has no file: it reads nothing and closes
// nothing, standard input least of all, until it is given a buffer and
// opens one, and then reads as a constructed one does.
TEST(line_reader, all_zero_has_no_file)
{
	static line_reader reader;
	EXPECT_EQ(reader.next(), nullptr);
	EXPECT_TRUE(reader.close());
	EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input was closed";

	fs::path const file = fs::path(testing::TempDir()) /
	                      ("line_reader_zero_" + std::to_string(getpid()));
	std::ofstream(file, std::ios::binary) << "first\nsecond\n";
	char buffer[16];
	reader.use_buffer(buffer, sizeof buffer);
	ASSERT_TRUE(reader.open(file.c_str()));
	EXPECT_STREQ(reader.next(), "first");
	EXPECT_STREQ(reader.next(), "second");
	EXPECT_EQ(reader.next(), nullptr);
	EXPECT_TRUE(reader.close());
	fs::remove(file);
}

} // namespace
