// The recalibration hook as the read cache will drive it: a table set seen
// only through the interface rewrites a read view's three quality arrays in
// place.
#include "readdata/reads/QualityRecalibrator.h"

#include <gtest/gtest.h>

#include <string>

#include "readdata/RecordBuilder.h"
#include "readdata/reads/BAMRead.h"

namespace {
// Lowers every quality by the group's index in the set; knows one group.
class ShiftTables : public QualityRecalibrator {
public:
    int getReadGroupIndex(const std::string& id) const override { return id == "A" ? 2 : -1; }
    int getPlatformIndex(const std::string& platform) const override {
        return platform.find("ILLUMINA") != std::string::npos ? 0 : -1;
    }
    int recalibrate(Read& read, uint8_t* qualities, char* insertion, char* deletion,
                    const ReadGroupEntry& entry) const override {
        for (int i = 0; i < read.len; ++i) {
            qualities[i] = uint8_t(qualities[i] - entry.table_rg);
            insertion[i] = char(insertion[i] - entry.table_rg);
            deletion[i] = char(deletion[i] - entry.table_rg);
        }
        return 0;
    }
};
}  // namespace

TEST(QualityRecalibrator, RewritesTheViewsQualitiesThroughTheInterface) {
    RecordSpec spec;
    spec.cigar = "4M";
    spec.qual = "IIII";
    BamRecord rec = make_record(spec);
    BAMRead read(&rec, nullptr, true);

    const ShiftTables tables;
    const QualityRecalibrator& hook = tables;
    ReadGroupEntry entry;
    EXPECT_EQ(entry.table, -1);
    entry.table = 0;
    entry.table_rg = hook.getReadGroupIndex("A");
    entry.platform = hook.getPlatformIndex("ILLUMINA");
    EXPECT_EQ(hook.getReadGroupIndex("B"), -1);

    char* insertion = reinterpret_cast<char*>(read.record.data + read.bi_offset);
    char* deletion = reinterpret_cast<char*>(read.record.data + read.bd_offset);
    EXPECT_EQ(hook.recalibrate(read, read.qual, insertion, deletion, entry), 0);
    EXPECT_EQ(read.qual[3], 40 - 2);
    EXPECT_EQ(std::string(read.getBIQual(), 4), "LLLL");
    EXPECT_EQ(std::string(read.getBDQual(), 4), "LLLL");
}
