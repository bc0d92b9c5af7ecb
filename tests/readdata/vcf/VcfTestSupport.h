#pragma once
// Text in and out of the byte streams for the variant-file tests.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "readdata/genome/Allele.h"
#include "readdata/io/IOHandle.h"
#include "readdata/io/IOHandleFactory.h"
#include "readdata/vcf/SymbolicAllele.h"
#include "support/TestSupport.h"

// What write puts on a fresh plain stream.
inline std::string written_text(const std::function<void(IOHandle*)>& write) {
    TempDir dir;
    const std::string path = dir.file("out.txt");
    std::unique_ptr<IOHandle> out = open_iohandle(path.c_str(), "w");
    EXPECT_TRUE(out);
    if (!out) return "";
    write(out.get());
    EXPECT_EQ(out->close(), 0);
    return read_file(path);
}

// A reader of text, through a file named name in dir (".gz" for BGZF).
inline std::unique_ptr<IOHandle> open_text(const TempDir& dir, const std::string& text,
                                           const std::string& name = "in.txt") {
    const std::string path = dir.file(name);
    std::unique_ptr<IOHandle> out = open_iohandle(path.c_str(), "w");
    EXPECT_TRUE(out);
    out->write(text.data(), text.size());
    EXPECT_EQ(out->close(), 0);
    return open_iohandle(path.c_str(), "r");
}

// An allele spelled out in the record; refTail bases of it repeat the reference.
inline Allele text_allele(const char* text, int refTail = 0) {
    return Allele{text, int(std::strlen(text)), refTail};
}

inline Allele symbolic(const char* name) { return Allele{lookupSymbolicAllele(name, std::strlen(name)), 1, 0}; }
