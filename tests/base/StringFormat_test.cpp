// The text helpers of messages: printf into a string of any length, and a
// value quoted with its control characters escaped.
#include "base/StringFormat.h"

#include <gtest/gtest.h>

#include <string>

TEST(StringFormat, AppendfAppendsTextOfAnyLength) {
    std::string out = "x=";
    appendf(out, "%d;%s", 42, std::string(300, 'a').c_str());
    EXPECT_EQ(out, "x=42;" + std::string(300, 'a'));
}

TEST(StringFormat, EscapedTextKeepsAQuotedValueOnOneLine) {
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"plain name; with blanks", "plain name; with blanks"},
        {"a\tb", "a\\tb"},
        {"a\nb\r", "a\\nb\\r"},
        {std::string("n\0l", 3), "n\\x00l"},
        {"\x1b[1m\x7f", "\\x1b[1m\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays as it is
    };
    for (const auto& c : cases) EXPECT_EQ(escaped_text(c.text), c.escaped) << c.escaped;
}
