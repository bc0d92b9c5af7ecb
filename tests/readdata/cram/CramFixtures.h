#pragma once
// What the CRAM index tests read back from the fixtures and from the
// indexes they write: the text of a gzipped .crai, and the contig count of
// the reference slice the fixtures were encoded with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "readdata/io/GzipFile.h"
#include "support/TestSupport.h"

namespace cram_fixtures {

inline std::string gunzip(const std::string& path) {
    std::string text, reason;
    EXPECT_TRUE(read_gzip_file(path, text, reason)) << path << ": " << reason;
    return text;
}

// The fixtures' contigs: those of the reference slice they were encoded with.
inline int32_t fixture_target_count() {
    const std::string fai = read_file(test_data("ref_slice.fa.fai"));
    return int32_t(std::count(fai.begin(), fai.end(), '\n'));
}

}  // namespace cram_fixtures
