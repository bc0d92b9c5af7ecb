// The gVCF validity check of the caller tests (tests/support) on hand-made
// files: a sound one passes, including a SNP under a deletion's REF, and
// each fault is named by its kind.
#include "support/GvcfValidity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
const std::string kHandMadeHeader =
    "##fileformat=VCFv4.2\n"
    "##GVCFBlock0-20=minGQ=0(inclusive),maxGQ=20(exclusive)\n"
    "##GVCFBlock20-99=minGQ=20(inclusive),maxGQ=99(exclusive)\n"
    "##GVCFBlock99-2147483647=minGQ=99(inclusive),maxGQ=2147483647(exclusive)\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";

std::string hand_block(uint32_t pos, uint32_t end, int gq) {
    return "c1\t" + std::to_string(pos) + "\t.\tA\t<NON_REF>\t.\t.\tEND=" + std::to_string(end) +
           "\tGT:DP:GQ:MIN_DP:PL\t0/0:9:" + std::to_string(gq) + ":8:0," + std::to_string(gq) + ",90\n";
}

std::string hand_record(uint32_t pos, const std::string& ref, const std::string& alt) {
    return "c1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + alt + ",<NON_REF>\t50\t.\t.\tGT:DP:GQ:PL\t0/1:9:50:50,0,90\n";
}
}  // namespace

TEST(GvcfValidity, EachFaultByItsKind) {
    // 1-10 a block, 11-14 a deletion with a SNP under it, 15-20 a block.
    const std::string deletion = hand_record(11, "ACGT", "A"), snp = hand_record(12, "C", "T");
    struct Case {
        const char* what;
        std::string lines;
        std::string fault;  // the kind named first; empty: sound
    };
    const std::vector<Case> cases{
        {"sound", hand_block(1, 10, 30) + deletion + snp + hand_block(15, 20, 5), ""},
        {"a record written twice", hand_block(1, 10, 30) + deletion + snp + snp + hand_block(15, 20, 5), "a record twice at c1:12"},
        {"a block inside a record's REF", hand_block(1, 10, 30) + deletion + snp + hand_block(13, 20, 5),
         "a position in a block and a record at c1:13"},
        {"blocks over one position", hand_block(1, 10, 30) + deletion + snp + hand_block(15, 17, 5) + hand_block(17, 20, 30),
         "overlapping blocks at c1:17"},
        {"a line before the one ahead of it", hand_block(1, 10, 30) + snp + deletion + hand_block(15, 20, 5),
         "a line out of order at c1:11"},
        {"a position left out", hand_block(1, 9, 30) + deletion + snp + hand_block(15, 20, 5),
         "a position without block or record at c1:10"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = gvcf_check::gvcf_faults(kHandMadeHeader + c.lines, {{"c1", 0, 20}});
        if (c.fault.empty()) {
            EXPECT_TRUE(faults.empty()) << c.what << ": " << faults.front();
            continue;
        }
        ASSERT_FALSE(faults.empty()) << c.what;
        EXPECT_EQ(faults.front(), c.fault) << c.what;
    }
}
