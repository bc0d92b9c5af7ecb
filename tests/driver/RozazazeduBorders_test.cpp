// The haplotype caller at piece borders, on a fixture cut where borders once
// broke its output (tests/data/make-border-fixtures.sh): in every emit mode
// and at pieces far smaller than a region's padding, every record once and
// in order, the records of one piece per contig, and in gVCF mode every
// position once, never in a block and a record's REF. The partial files of
// shards join in genome order whatever order they are named in; shards that
// overlap are refused. The same on the shared sample where its borders once
// broke the output (the whole matrix: scripts/check-borders.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "support/GvcfValidity.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
const std::vector<gvcf_check::Span> kBorderContigs{{"w17", 0, 1600}, {"w20", 0, 1600}};
const std::vector<std::string> kBorderModes{"variant", "confident", "all", "gvcf"};

// A run on the fixture, or on the given reference and BAM.
ProcessResult border_run(const std::vector<std::string>& driver, const std::string& mode, const std::string& output,
                  const std::string& reference = test_data("border_ref.fa"),
                  const std::string& bam = test_data("border_sample.bam")) {
    std::vector<std::string> args{"-r", reference, "-i", bam, "--progress", "0"};
    args.insert(args.end(), driver.begin(), driver.end());
    args.insert(args.end(), {"--algo", "Rozazazedu", "--emit_mode", mode, output});
    return run_process(KORVINTA_BINARY, args);
}

std::string border_run_ok(const std::vector<std::string>& driver, const std::string& mode, const std::string& output,
                   const std::string& reference = test_data("border_ref.fa"),
                   const std::string& bam = test_data("border_sample.bam")) {
    const ProcessResult r = border_run(driver, mode, output, reference, bam);
    EXPECT_EQ(r.status, 0) << output << ": " << r.err;
    return output_text(output);
}

// The variant records, as "CONTIG:POS REF ALT".
std::vector<std::string> border_records(const std::string& text) {
    std::vector<std::string> records;
    for (const gvcf_check::Line& l : gvcf_check::lines_of(text))
        if (!l.block) records.push_back(l.contig + ":" + std::to_string(l.begin + 1) + " " + l.alleles);
    return records;
}

// Lines out of order and records twice, for any of the modes.
std::vector<std::string> border_order_faults(const std::string& text) {
    std::vector<std::string> faults;
    const std::vector<gvcf_check::Line> lines = gvcf_check::lines_of(text);
    std::vector<std::string> records = border_records(text);
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].contig == lines[i - 1].contig && lines[i].begin < lines[i - 1].begin)
            faults.push_back("out of order at " + lines[i].contig + ":" + std::to_string(lines[i].begin + 1));
    std::sort(records.begin(), records.end());
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i] == records[i - 1]) faults.push_back("twice: " + records[i]);
    return faults;
}

std::string border_data_part(const std::string& text) {
    const size_t at = text.find("\n#CHROM");
    return at == std::string::npos ? text : text.substr(text.find('\n', at + 1) + 1);
}
}  // namespace

TEST(RozazazeduBorders, EveryRecordOnceWhateverThePieces) {
    TempDir dir;
    for (const std::string& mode : kBorderModes) {
        // The contigs are shorter than the default piece: one piece each.
        const std::string whole = border_run_ok({"-t", "2"}, mode, dir.file(mode + ".vcf.gz"));
        const std::vector<std::string> expected = border_records(whole);
        ASSERT_GE(expected.size(), 8u) << mode;
        for (const char* pieces : {"800/200", "700/100", "611/100", "400/100", "300/100"}) {
            SCOPED_TRACE(mode + " " + pieces);
            const std::string text = border_run_ok({"-t", "2", "--shard_param", pieces}, mode, dir.file("cut.vcf.gz"));
            const std::vector<std::string> faults = border_order_faults(text);
            EXPECT_TRUE(faults.empty()) << faults.front();
            EXPECT_EQ(border_records(text), expected);
            if (mode != "gvcf") continue;
            const std::vector<std::string> gvcfFaults = gvcf_check::gvcf_faults(text, kBorderContigs);
            EXPECT_TRUE(gvcfFaults.empty()) << gvcfFaults.front();
        }
    }
}

TEST(RozazazeduBordersPeer, TabixTakesEveryOutput) {
    TempDir dir;
    for (const std::string mode : {"variant", "gvcf"}) {
        for (const char* pieces : {"800/200", "300/100"}) {
            const std::string out = dir.file(mode + pieces[0] + ".vcf.gz");
            border_run_ok({"-t", "2", "--shard_param", pieces}, mode, out);
            const std::string copy = dir.file("copy.vcf.gz");
            write_file(copy, read_file(out));
            const ProcessResult r = run_process(find_program("tabix"), {"-f", "-p", "vcf", copy});
            EXPECT_EQ(r.status, 0) << mode << " " << pieces << ": " << r.err;
        }
    }
}

// Three shards' partial files named in each of the six orders join into the
// text of one run cut alike; a shard that overlaps the one before it is
// refused, naming its file, and no output is left.
TEST(RozazazeduBorders, MergeTakesShardsInGenomeOrder) {
    for (const std::string mode : {"gvcf", "variant"}) {
        TempDir dir;
        const std::vector<std::string> cut{"-t", "2", "--shard_param", "800/200"};
        const std::string whole = border_run_ok(cut, mode, dir.file("whole.vcf.gz"));
        std::vector<std::string> parts;
        for (const char* shard : {"w17", "w20:1-800", "w20:801-1600", "w20:1-900"}) {
            std::vector<std::string> driver = cut;
            driver.insert(driver.end(), {"--shard", shard});
            parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
            border_run_ok(driver, mode, parts.back());
        }
        std::vector<size_t> order{0, 1, 2};
        do {
            std::vector<std::string> args{"--algo", "Rozazazedu", "--merge", dir.file("joined.vcf.gz")};
            for (size_t i : order) args.push_back(parts[i]);
            const ProcessResult r = run_process(KORVINTA_BINARY, args);
            ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
            EXPECT_TRUE(same_text(border_data_part(output_text(dir.file("joined.vcf.gz"))), border_data_part(whole)))
                << mode << " " << order[0] << order[1] << order[2];
        } while (std::next_permutation(order.begin(), order.end()));

        const ProcessResult r = run_process(
            KORVINTA_BINARY, {"--algo", "Rozazazedu", "--merge", dir.file("overlap.vcf.gz"), parts[2], parts[0], parts[3]});
        EXPECT_EQ(r.status, 1) << mode << ": " << r.err;
        EXPECT_NE(r.err.find(parts[2]), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the files overlap"), std::string::npos) << r.err;
        EXPECT_EQ(access(dir.file("overlap.vcf.gz").c_str(), F_OK), -1) << mode;
    }
}

namespace {
// What tabix says of a copy of the output; empty when it takes it.
std::string tabix_refusal(const TempDir& dir, const std::string& output) {
    const std::string copy = dir.file("copy.vcf.gz");
    write_file(copy, read_file(output));
    const ProcessResult r = run_process(find_program("tabix"), {"-f", "-p", "vcf", copy});
    return r.status == 0 ? "" : "tabix: " + r.err;
}
}  // namespace

// The shared sample at the piece sizes and in the modes that once wrote
// records twice, out of order, or blocks inside a deletion's REF; each
// checked as above and by tabix.
TEST(RozazazeduBordersSlow, SharedSampleEveryRecordOnce) {
    const std::string reference = shared_data("ref.fa"), bam = shared_data("sample.bam");
    if (reference.empty() || bam.empty())
        GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
    const std::vector<gvcf_check::Span> contigs{{"chr17", 0, 81188}, {"chr20", 0, 700000}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> matrix{
        {"variant", {"100000/1000", "1500/300"}},
        {"gvcf", {"800/200", "613/100"}},
        {"confident", {"7919/1000"}},
        {"all", {"611/100"}},
    };
    TempDir dir;
    for (const auto& [mode, sizes] : matrix) {
        const std::string base = dir.file(mode + ".vcf.gz");
        const std::vector<std::string> expected = border_records(border_run_ok({"-t", "2"}, mode, base, reference, bam));
        ASSERT_GT(expected.size(), 1000u) << mode;
        EXPECT_EQ(tabix_refusal(dir, base), "") << mode;
        for (const std::string& pieces : sizes) {
            SCOPED_TRACE(mode + " " + pieces);
            const std::string out = dir.file("cut.vcf.gz");
            const std::string text = border_run_ok({"-t", "2", "--shard_param", pieces}, mode, out, reference, bam);
            const std::vector<std::string> faults = border_order_faults(text);
            EXPECT_TRUE(faults.empty()) << faults.front();
            EXPECT_EQ(border_records(text), expected);
            EXPECT_EQ(tabix_refusal(dir, out), "");
            if (mode != "gvcf") continue;
            const std::vector<std::string> gvcfFaults = gvcf_check::gvcf_faults(text, contigs);
            EXPECT_TRUE(gvcfFaults.empty()) << gvcfFaults.front();
        }
    }
}

// Shards of the shared sample around the border where records were once
// written twice, named in each of the six orders: the join equals the join
// of one shard holding them all.
TEST(RozazazeduBordersSlow, SharedSampleShardsInAnyOrder) {
    const std::string reference = shared_data("ref.fa"), bam = shared_data("sample.bam");
    if (reference.empty() || bam.empty())
        GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
    const std::vector<std::string> shards{"chr17:20001-40000", "chr20:390001-400000", "chr20:400001-410000"};
    for (const std::string mode : {"gvcf", "variant"}) {
        TempDir dir;
        auto shard_run = [&](const std::string& shard, const std::string& name) {
            border_run_ok({"-t", "2", "--shard_param", "5000/1000", "--shard", shard}, mode, dir.file(name), reference, bam);
            return dir.file(name);
        };
        auto join = [&](const std::vector<std::string>& parts) {
            std::vector<std::string> args{"--algo", "Rozazazedu", "--merge", dir.file("joined.vcf.gz")};
            args.insert(args.end(), parts.begin(), parts.end());
            const ProcessResult r = run_process(KORVINTA_BINARY, args);
            EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
            return border_data_part(output_text(dir.file("joined.vcf.gz")));
        };
        const std::string whole = join({shard_run(shards[0] + "," + shards[1] + "," + shards[2], "whole.vcf.gz")});
        ASSERT_GT(border_records(whole).size(), 5u) << mode;
        std::vector<std::string> parts;
        for (const std::string& shard : shards) parts.push_back(shard_run(shard, "part" + std::to_string(parts.size()) + ".vcf.gz"));
        std::vector<size_t> order{0, 1, 2};
        do {
            EXPECT_TRUE(same_text(join({parts[order[0]], parts[order[1]], parts[order[2]]}), whole))
                << mode << " " << order[0] << order[1] << order[2];
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// The tumor/normal pair after duplicate marking, where a block once began
// inside a deletion's REF (chr20:485444) with one piece per contig, and
// records were written twice at pieces of 1009/250: gVCF blocks and records
// cover every position once, every record once, the same records whatever
// the pieces, and tabix takes each output.
TEST(RozazazeduBordersSlow, MarkedPairEveryPositionOnce) {
    const std::string reference = shared_data("ref.fa");
    if (reference.empty())
        GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
    const std::vector<gvcf_check::Span> contigs{{"chr17", 0, 81188}, {"chr20", 0, 700000}};
    TempDir dir;
    for (const std::string name : {"normal", "tumor"}) {
        SCOPED_TRACE(name);
        const std::string bam = caller_test::marked_duplicates(reference, shared_data(name + ".bam")).bam;
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> expected;
        for (const std::vector<std::string>& driver :
             std::vector<std::vector<std::string>>{{"-t", "2"}, {"-t", "2", "--shard_param", "1009/250"}}) {
            const std::string out = dir.file(name + std::to_string(driver.size()) + ".g.vcf.gz");
            const std::string text = border_run_ok(driver, "gvcf", out, reference, bam);
            const std::vector<std::string> faults = border_order_faults(text);
            EXPECT_TRUE(faults.empty()) << driver.back() << ": " << faults.front();
            const std::vector<std::string> gvcfFaults = gvcf_check::gvcf_faults(text, contigs);
            EXPECT_TRUE(gvcfFaults.empty()) << driver.back() << ": " << gvcfFaults.front();
            EXPECT_EQ(tabix_refusal(dir, out), "") << driver.back();
            if (expected.empty()) {
                expected = border_records(text);
                ASSERT_GT(expected.size(), 1000u);
            } else {
                EXPECT_EQ(border_records(text), expected) << driver.back();
            }
        }
    }
}
