#pragma once
// The text of an output file as a reader sees it (decompressed when BGZF),
// and its comparison with the text expected. For test programs that link
// the I/O layer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "readdata/io/IOHandleFactory.h"

inline std::string output_text(const std::string& path) {
    std::unique_ptr<IOHandle> in = open_iohandle(path.c_str(), "r");
    EXPECT_TRUE(in) << path;
    if (!in) return "";
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = in->read(buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
}

// Equal texts, or the first line where they part (outputs run to thousands
// of lines).
inline testing::AssertionResult same_text(const std::string& got, const std::string& expected) {
    if (got == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    const size_t line = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
    return testing::AssertionFailure() << "texts part at byte " << at << ":\n  got      "
                                       << got.substr(line, got.find('\n', line) - line) << "\n  expected "
                                       << expected.substr(line, expected.find('\n', line) - line);
}
