// Which targets the realigner works on and which of their reads may move.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/preprocess/realign/Realigner.h"
#include "readdata/RecordBuilder.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/BAMRead.h"

namespace {

TEST(RealignerRules, TargetsWithAnIndelPartOfAtMost500Positions) {
    struct Case {
        int32_t eventStart, eventStop;
        bool valid;
    };
    // Both ends count, so 100..599 is 500 positions and passes while 100..600 is 501 and fails.
    // Position 0 is a valid event; -1 marks a target without one, and a stop before the start is
    // refused.
    for (const Case& c : std::vector<Case>{{100, 100, true}, {100, 599, true}, {100, 600, false}, {-1, -1, false},
                                           {100, 99, false}, {0, 0, true}}) {
        TargetEvent target("chr1", 100, 100, 120, TARGET_INDEL, false);
        // The bounds are overwritten after construction so that they alone vary; the indel type
        // does not rescue a target whose event is -1..-1.
        target.eventStart = c.eventStart;
        target.eventStop = c.eventStop;
        EXPECT_EQ(isValidTarget(target), c.valid) << c.eventStart << "-" << c.eventStop;
    }
}

TEST(RealignerRules, ReadsThatMayMove) {
    ReadGroup illumina, ls454;
    illumina.platform = "ILLUMINA";
    ls454.platform = "LS454";
    struct Case {
        const char* label;
        uint16_t flag;
        uint8_t mapq;
        int32_t mtid;
        int32_t isize;
        // May be null: a read without a group can still be cleaned when some other group is
        // excluded.
        ReadGroup* group;
        // Summaries over all read groups, supplied by the caller. allExcluded refuses even an
        // ILLUMINA read, while anyExcluded alone makes the read's own platform decide.
        bool allExcluded, anyExcluded;
        bool cleanable;
    };
    // The template limit is 3000 in either direction, inclusive. Duplicates and reads of mapping
    // quality 255 may move here, although neither counts as evidence when targets are made.
    const std::vector<Case> cases = {
        {"plain pair", 0x63, 60, 0, 300, &illumina, false, false, true},
        {"template 3000", 0x63, 60, 0, 3000, &illumina, false, false, true},
        {"template -3000", 0x93, 60, 0, -3000, &illumina, false, false, true},
        {"template 3001", 0x63, 60, 0, 3001, &illumina, false, false, false},
        {"template -3001", 0x93, 60, 0, -3001, &illumina, false, false, false},
        {"unmapped", 0x4, 60, -1, 0, &illumina, false, false, false},
        {"secondary", 0x100, 60, -1, 0, &illumina, false, false, false},
        {"QC failed", 0x200, 60, -1, 0, &illumina, false, false, false},
        {"duplicate", 0x400, 60, -1, 0, &illumina, false, false, true},
        {"mapping quality 0", 0, 0, -1, 0, &illumina, false, false, false},
        {"mapping quality 255", 0, 255, -1, 0, &illumina, false, false, true},
        {"mate on another contig", 0x63, 60, 1, 0, &illumina, false, false, false},
        {"every group excluded", 0, 60, -1, 0, &illumina, true, true, false},
        {"excluded platform", 0, 60, -1, 0, &ls454, false, true, false},
        {"other platform beside an excluded one", 0, 60, -1, 0, &illumina, false, true, true},
        {"no read group beside an excluded one", 0, 60, -1, 0, nullptr, false, true, true},
    };
    for (const Case& c : cases) {
        RecordSpec spec;
        spec.flag = c.flag;
        spec.mapq = c.mapq;
        spec.mtid = c.mtid;
        // Cases without a mate contig get -1 as mate position too, the BAM convention for an unset
        // one.
        spec.mpos = c.mtid >= 0 ? 400 : -1;
        spec.isize = c.isize;
        // The view is built on the record's address, so the record is declared first and outlives
        // it.
        BamRecord record = make_record(spec);
        BAMRead read(&record, c.group, false);
        EXPECT_EQ(canBeCleaned(read, c.allExcluded, c.anyExcluded), c.cleanable) << c.label;
    }
}

}  // namespace
