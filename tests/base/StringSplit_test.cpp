/*
 * Checks cutting text at a separator, as copies or in place, and reading key-value lists into a
 * map. Both list splitters run on one table, since they must give the same pieces. The in-place
 * functions return pointers into the caller's text, which must be writable and outlive them.
 */
#include "base/StringSplit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {
using Pieces = std::vector<std::string>;
}

TEST(StringSplit, PiecesByTheEmptyPieceRule) {
    // Empty pieces are kept, except one after the last separator: "a,,b," gives three pieces, ","
    // gives one empty piece and "" gives none. Cuts are made from the left, so "a:::b" leaves
    // ":b".
    const struct {
        const char* text;
        const char* sep;
        Pieces want;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {",", ",", {""}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"a:::b", "::", {"a", ":b"}},
        {"x\t\ty", "\t", {"x", "", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "] at [" + c.sep + "]");
        Pieces strings = {"kept"};  // appended to, never cleared
        split_string(c.text, c.sep, strings);
        Pieces want = {"kept"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(strings, want);

        std::string buffer = c.text;
        std::vector<char*> pointers;
        split_in_place(buffer.data(), c.sep, pointers);
        Pieces in_place(pointers.begin(), pointers.end());
        EXPECT_EQ(in_place, c.want);
        for (char* p : pointers)
            EXPECT_TRUE(p >= buffer.data() && p <= buffer.data() + buffer.size());
    }
}

TEST(StringSplit, SplitOnce) {
    std::string head = "old", tail = "old";
    split_once("key=a=b", "=", head, tail);
    EXPECT_EQ(head, "key");
    EXPECT_EQ(tail, "a=b");
    // Without a separator the tail is cleared, so no old value survives.
    split_once("plain", "=", head, tail);
    EXPECT_EQ(head, "plain");
    EXPECT_EQ(tail, "");

    char text[] = "name::value::more";
    char *h = nullptr, *t = nullptr;
    EXPECT_EQ(split_once_in_place(text, "::", &h, &t), 2);
    EXPECT_STREQ(h, "name");
    EXPECT_STREQ(t, "value::more");
    char none[] = "name";
    // Here a missing separator gives a null tail, not an empty string, so callers must test it
    // before reading.
    EXPECT_EQ(split_once_in_place(none, "::", &h, &t), 0);
    EXPECT_EQ(h, none);
    EXPECT_EQ(t, nullptr);
}

TEST(StringSplit, KeyValues) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* text;
        Map want;
    } cases[] = {
        {"x=1,y=2,x=3", {{"x", "3"}, {"y", "2"}}},
        {"flag", {{"flag", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=1,,b=2,", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"", {}},
    };
    // A repeated key keeps its last value, and the empty piece in "a=1,,b=2," becomes an empty
    // key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Map out;
        split_key_values(c.text, ",", "=", out);
        EXPECT_EQ(out, c.want);
    }
    // Entries already in the map stay.
    Map kept = {{"z", "9"}};
    split_key_values("y=1", ",", "=", kept);
    EXPECT_EQ(kept, (Map{{"y", "1"}, {"z", "9"}}));
}
