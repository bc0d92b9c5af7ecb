// Records written under our own header, read back by bcftools.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "readdata/vcf/GQBlock.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VcfTestSupport.h"

namespace {
// Checks that VCF text written by our own code is read by bcftools as meant. One header declares
// the contigs, keys and samples the records use, and each case pairs a function that builds a
// record with the line a bcftools query should print for it. The first test writes header and
// records to a temporary file and compares the query output in one piece; the second does the same
// for a flag given as an empty value. The file must be closed before bcftools runs, since that is
// another process reading it from disk.
VCFHeader peer_header() {
    VCFHeader header;
    header.addDefinition("contig", "chr1", "length", "1000", nullptr);
    header.addDefinition("contig", "chr2", "length", "500", nullptr);
    header.addInfo("DP", "1", "Integer", "\"Total depth\"");
    header.addInfo("AC", "A", "Integer", "\"Allele count, per ALT allele\"");
    header.addInfo("AF", "A", "Float", "\"Allele frequency\"");
    header.addInfo("DB", "0", "Flag", "\"Known site\"");
    header.addInfo("END", "1", "Integer", "\"End of the block\"");
    for (const char* id : {"AD", "DP", "GQ", "GT", "PL"}) header.addStandardFormat(id);
    header.addFormat("MIN_DP", "1", "Integer", "\"Smallest depth of the block\"");
    header.addDefinition("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
    header.addDefinition("ALT", "NON_REF", "Description", "\"Any other allele\"", nullptr);
    header.addDefinition("ALT", "DEL", "Description", "\"Deletion\"", nullptr);
    header.addDefinition("ALT", "INS:ME:ALU", "Description", "\"Insertion of ALU element\"", nullptr);
    header.addMeta("source", "korvinta");
    header.addSample("S1");
    header.addSample("S2");
    return header;
}

// The query text has no line feed; the test adds one after each case.
struct PeerCase {
    std::function<VariantContext()> build;
    std::string query;  // CHROM POS REF ALT QUAL FILTER END DP [GT:DP]
};

VariantContext site(const char* chrom, int pos, const char* ref) {
    VariantContext vc;
    vc.chrom = chrom;
    // Zero-based: pos 9 comes out as POS 10.
    vc.pos = pos;
    vc.ref = Allele{ref, int(std::strlen(ref)), 0};
    return vc;
}

GQBlock& peer_block() {
    static GQBlock block = [] {
        GQBlock b;
        b.gqLow = 20;
        b.gqHigh = 30;
        // Zero-based and half open: 199 to 203 covers the four bases below and is expected as POS
        // 200 with END 203, the REF being the first base, G.
        b.start = 199;
        b.end = 203;
        b.bases = {'G', 'A', 'T', 'T'};
        // The mean and the median of these depths are both 2.5; the record is expected to show DP
        // 3.
        b.DP = {3, 1, 2, 4};
        b.GQ = {25, 25, 21, 29};
        b.minPL = {0, 30, 300};
        return b;
    }();
    return block;
}

std::vector<PeerCase> peer_cases() {
    return {
        {[] {
             VariantContext vc = site("chr1", 9, "a");
             vc.id = "rs7";
             vc.alts.push_back(text_allele("G"));
             vc.qual = 50.456;
             vc.addFilter("PASS");
             vc.addInfoInt("DP", 20);
             vc.addInfoInt("AC", 1);
             vc.addInfoFloat("AF", 0.5);
             vc.setInfoFlag("DB", true);
             vc.addFormat("S1", "GT", "0/1");
             vc.addFormatInt("S1", "DP", 20);
             // Adding to the same key twice appends, so AD becomes 10,10: one number for REF and
             // one for ALT.
             vc.addFormatInt("S1", "AD", 10);
             vc.addFormatInt("S1", "AD", 10);
             return vc;
         },
         "chr1\t10\tA\tG\t50.46\tPASS\t.\t20\t0/1:20\t./.:."},
        {[] {
             VariantContext vc = site("chr1", 19, "CAG");
             // The number is how many bases from the end of REF follow the text: with REF CAG, "T"
             // and 2 give TAG, while "C" and 0 stay C.
             vc.alts = {text_allele("C", 0), text_allele("T", 2), symbolic("<*:DEL>")};
             vc.addFilter("LowQual");
             // Each sample lacks the key the other one has, so S1 reads ./.:4 and S2 reads 1/2
             // with a dot for DP.
             vc.addFormat("S2", "GT", "1/2");
             vc.addFormatInt("S1", "DP", 4);
             return vc;
         },
         "chr1\t20\tCAG\tC,TAG,<*:DEL>\t.\tLowQual\t.\t.\t./.:4\t1/2:."},
        {[] {
             VariantContext vc = site("chr2", 99, "T");
             vc.alts = {symbolic("<DEL>"), symbolic("<INS:ME:ALU>"), non_ref_allele()};
             vc.qual = 3;
             return vc;
         },
         "chr2\t100\tT\t<DEL>,<INS:ME:ALU>,<NON_REF>\t3\t.\t.\t.\t./.:.\t./.:."},
        {[] { return VariantContext(peer_block(), "chr2", "S2"); },
         "chr2\t200\tG\t<NON_REF>\t.\t.\t203\t.\t./.:.\t0/0:3"},
    };
}
}  // namespace

TEST(VariantContextPeer, RecordsReadBackByBcftools) {
    TempDir dir;
    const std::string path = dir.file("records.vcf");
    VCFHeader header = peer_header();
    std::unique_ptr<IOHandle> out = open_iohandle(path.c_str(), "w");
    ASSERT_TRUE(out);
    ASSERT_GT(header.write(out.get()), 0);
    std::string expected;
    for (const PeerCase& c : peer_cases()) {
        // The sample list is the header's own, so the columns of the record match those of the
        // #CHROM line.
        c.build().write(out.get(), header.samples);
        expected += c.query + "\n";
    }
    ASSERT_EQ(out->close(), 0);

    const ProcessResult view = run_process(find_program("bcftools"), {"view", "-Ov", "-o", dir.file("view.vcf"), path});
    EXPECT_EQ(view.status, 0) << view.err;
    // bcftools can exit with 0 and still warn, so its stderr must be empty too.
    EXPECT_EQ(view.err, "") << "bcftools has nothing to say about our file";
    // Outside the brackets DP is the INFO value; inside them, where the text repeats for each
    // sample, it is the FORMAT value.
    const ProcessResult query = run_process(
        find_program("bcftools"),
        {"query", "-f", "%CHROM\t%POS\t%REF\t%ALT\t%QUAL\t%FILTER\t%INFO/END\t%INFO/DP[\t%GT:%DP]\n", path});
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.out, expected) << read_file(path);
    const ProcessResult samples = run_process(find_program("bcftools"), {"query", "-l", path});
    EXPECT_EQ(samples.out, "S1\nS2\n");
}

TEST(VariantContextPeer, EmptyInfoValueReadAsTheFlag) {
    TempDir dir;
    const std::string path = dir.file("flag.vcf");
    VCFHeader header = peer_header();
    std::unique_ptr<IOHandle> out = open_iohandle(path.c_str(), "w");
    ASSERT_TRUE(out);
    ASSERT_GT(header.write(out.get()), 0);
    VariantContext vc = site("chr1", 9, "A");
    vc.addInfo("DB", "%s", "");
    vc.addInfoInt("DP", 3);
    // write returns the text of the line, copied here before the handle is closed and compared
    // with the output of bcftools below.
    const std::string line(vc.write(out.get(), header.samples));
    ASSERT_EQ(out->close(), 0);
    EXPECT_EQ(line, "chr1\t10\t.\tA\t.\t.\t.\tDB;DP=3\tGT\t./.\t./.\n");

    // bcftools writes the line as we do, and reads DB as set.
    const ProcessResult view = run_process(find_program("bcftools"), {"view", "-H", path});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.err, "");
    EXPECT_EQ(view.out, line);
    // A flag that is set prints as 1.
    const ProcessResult query = run_process(find_program("bcftools"), {"query", "-f", "%INFO/DB %INFO/DP\n", path});
    EXPECT_EQ(query.out, "1 3\n") << query.err;
}
