#pragma once
// The text of an output file as a reader sees it: decompressed when BGZF.
// For test programs that link the I/O layer.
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
