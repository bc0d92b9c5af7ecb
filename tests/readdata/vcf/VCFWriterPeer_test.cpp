// Our VCF outputs and their .tbi against the peer tools: bcftools parses
// them, gzip finds them sound, and tabix answers a table of regions over our
// index exactly as over its own index of a copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"
#include "VcfWriterTestSupport.h"

using namespace vcf_writer_test;

namespace {
const std::vector<std::string>& regions() {
    static const std::vector<std::string> table{
        "chr1", "chr2", "chr3", "chr1:1-100", "chr1:100", "chr1:70000-70001", "chr1:89999-90000",
        "chr1:90001-94999", "chr1:96000", "chr1:120000-120000", "chr1:139999-150000", "chr3:16384-16385",
        "chr3:100000-150000", "chr3:250000-", "chr3:2000000-2100000",
    };
    return table;
}

}  // namespace

TEST(VCFWriterPeer, MergedPiecesAnswerRegionsLikeTabix) {
    for (bool noOptimize : {false, true}) {
        TempDir dir;
        const std::string path = dir.file("out.vcf.gz");
        write_output(path, sample_pieces(), noOptimize);
        // An unoptimised index keeps the contig whose piece had no record.
        expect_peer_agrees(dir, path, regions(), noOptimize ? "chr1\nchr2\nchr3\n" : "chr1\nchr3\n");
    }
}

TEST(VCFWriterPeer, IndexedCopyAnswersRegionsLikeTabix) {
    TempDir dir;
    const std::string plain = dir.file("in.vcf");
    write_file(plain, header_text() + records_text(sample_pieces()));
    const std::string path = dir.file("indexed.vcf.gz");
    indexVcfFile(plain.c_str(), path.c_str(), nullptr);
    expect_peer_agrees(dir, path, regions(), "chr1\nchr3\n");
}
