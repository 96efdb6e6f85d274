// Control bytes of outside text made visible, and nothing else touched.
#include "textescape.h"

#include "proc.h"

#include <stdarg.h>

#include <gtest/gtest.h>

using zeltest::escaped;

namespace {

std::string formatEscaped(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::string out = vformatEscaped(fmt, ap);
	va_end(ap);
	return out;
}

TEST(TextEscape, OnlyControlBytesChange)
{
	const struct {
		std::string in, out;
	} rows[] = {
	    {"plain text, 0-9 ~", "plain text, 0-9 ~"},
	    {"", ""},
	    // A forged second line, a window title, a cursor move.
	    {"name\nzel: fine", "name\\x0azel: fine"},
	    {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
	    {"a\x1b[2Jb", "a\\x1b[2Jb"},
	    {"\r\t\x7f\x1f", "\\x0d\\x09\\x7f\\x1f"},
	    {std::string("a\0b", 3), "a\\x00b"}, // a NUL inside the counted text
	    // Bytes at and above 0x80 pass as they are, as they would not if
	    // a plain (signed) char were compared with 0x20: UTF-8 stays whole.
	    {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
	    {"\x80\x9f\xff", "\x80\x9f\xff"},
	    {" ", " "},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(escaped(row.in));
		EXPECT_EQ(escapeControls(row.in.data(), row.in.size()), row.out);
		if (row.in.find('\0') == std::string::npos) {
			EXPECT_EQ(escapeControls(row.in.c_str()), row.out);
		}
		// Into a buffer of the writer's own: the count is what is
		// written, and not a byte more.
		std::string into(row.out.size() + 4, 'z');
		EXPECT_EQ(escapeControlsTo(row.in.data(), row.in.size(), nullptr), row.out.size());
		EXPECT_EQ(escapeControlsTo(row.in.data(), row.in.size(), &into[0]), row.out.size());
		EXPECT_EQ(into, row.out + "zzzz");
	}
}

TEST(TextEscape, EveryByteHasOneForm)
{
	for (int c = 0; c < 256; c++) {
		SCOPED_TRACE(c);
		char one = char(c);
		std::string got = escapeControls(&one, 1);
		if (c < 0x20 || c == 0x7f) {
			char want[8];
			snprintf(want, sizeof want, "\\x%02x", c);
			EXPECT_EQ(got, want);
			EXPECT_TRUE(isControlByte((unsigned char)c));
		} else {
			EXPECT_EQ(got, std::string(1, one));
			EXPECT_FALSE(isControlByte((unsigned char)c));
		}
	}
}

TEST(TextEscape, FormattedTextWholeAtAnyLength)
{
	// The message is formatted into a buffer of 1024 bytes first: the
	// lengths about it must neither cut it nor leave a control byte.
	for (size_t len : {0, 1, 1022, 1023, 1024, 1025, 5000}) {
		SCOPED_TRACE(len);
		std::string arg(len, 'x');
		EXPECT_EQ(formatEscaped("%s\n", arg.c_str()), arg + "\\x0a");
		EXPECT_EQ(formatEscaped("%s%c%d", arg.c_str(), 0x1b, 42), arg + "\\x1b42");
	}
	// Control bytes in the format itself are escaped as well.
	EXPECT_EQ(formatEscaped("label \"%s\"\r", "a\tb"), "label \"a\\x09b\"\\x0d");
}

} // namespace
