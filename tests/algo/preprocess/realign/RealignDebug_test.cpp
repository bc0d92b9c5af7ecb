// The realigner's record dump: the columns of a record line and its tags.
#include "algo/preprocess/realign/RealignDebug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "readdata/RecordBuilder.h"

namespace {

std::string dumped(const BamRecord& record, bool withTags) {
    FILE* out = tmpfile();
    printBamRecord(out, &record, withTags);
    std::string text(size_t(ftell(out)), '\0');
    rewind(out);
    EXPECT_EQ(fread(text.data(), 1, text.size(), out), text.size());
    fclose(out);
    return text;
}

TEST(RealignDebug, RecordLines) {
    RecordSpec spec;
    spec.name = "r1";
    spec.flag = 0x63;
    spec.pos = 99;
    spec.cigar = "4M";
    spec.seq = "ACGT";
    spec.qual = "I#I#";
    spec.mtid = 0;
    spec.mpos = 199;
    spec.isize = 104;
    EXPECT_EQ(dumped(make_record(spec), false), "r1\t99\t0\t100\t60\t4M\t=\t200\t104\tACGT\tI#I#");

    // No CIGAR prints "*"; a mate on another contig its index; the bases of
    // a long read all of them.
    spec.cigar = "*";
    spec.mtid = 3;
    spec.seq = std::string(2000, 'G');
    spec.qual = "";
    const std::string line = dumped(make_record(spec), false);
    EXPECT_EQ(line.substr(0, 27), "r1\t99\t0\t100\t60\t*\t3\t200\t104\t");
    EXPECT_NE(line.find(std::string(2000, 'G') + "\t"), std::string::npos);
    EXPECT_EQ(line.size(), 27 + 2000 + 1 + 2000u);
}

// A tag longer than the dump's buffer is cut, never written past it.
TEST(RealignDebug, LongTagsAreCut) {
    RecordSpec spec;
    BamRecord record = make_record(spec);
    add_string_tag(record, "XX", std::string(5000, 'x'));
    add_string_tag(record, "RG", "g1");
    const std::string line = dumped(record, true);
    EXPECT_NE(line.find("\tXX:Z:" + std::string(2047 - 5, 'x') + "\tRG:Z:g1"), std::string::npos) << line.size();
    EXPECT_EQ(dumped(record, false).find("XX:Z"), std::string::npos);
}

}  // namespace
