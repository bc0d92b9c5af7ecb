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
#include <map>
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

// The texts of one run on the fixture with a group in each of the given
// modes, by mode. Every group calls alone (the same text as a run of its
// own), and an instrumented start costs more than a mode's calling here.
std::map<std::string, std::string> border_mode_texts(const TempDir& dir, const std::vector<std::string>& driver,
                                                     const std::vector<std::string>& modes, const std::string& name) {
    std::vector<std::string> args{"-r", test_data("border_ref.fa"), "-i", test_data("border_sample.bam"), "--progress",
                                  "0"};
    args.insert(args.end(), driver.begin(), driver.end());
    for (const std::string& mode : modes)
        args.insert(args.end(), {"--algo", "Rozazazedu", "--emit_mode", mode, dir.file(name + "." + mode + ".vcf.gz")});
    const ProcessResult r = run_process(KORVINTA_BINARY, args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    std::map<std::string, std::string> texts;
    if (r.status != 0) return texts;
    for (const std::string& mode : modes) texts[mode] = output_text(dir.file(name + "." + mode + ".vcf.gz"));
    return texts;
}

// The texts in every mode at the given pieces, run once per process: both
// tests of the suite check the run at pieces of 800/200.
const std::map<std::string, std::string>& shared_mode_texts(const std::vector<std::string>& driver) {
    static TempDir dir;
    static std::map<std::vector<std::string>, std::map<std::string, std::string>> runs;
    auto found = runs.find(driver);
    if (found != runs.end()) return found->second;
    std::map<std::string, std::string> texts =
        border_mode_texts(dir, driver, kBorderModes, "run" + std::to_string(runs.size()));
    if (texts.empty()) {
        static const std::map<std::string, std::string> none;
        return none;
    }
    return runs.emplace(driver, std::move(texts)).first->second;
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
    // The contigs are shorter than the default piece: one piece each.
    const std::map<std::string, std::string> wholes = border_mode_texts(dir, {"-t", "2"}, kBorderModes, "whole");
    ASSERT_EQ(wholes.size(), kBorderModes.size());
    std::vector<const std::map<std::string, std::string>*> cuts;
    const char* const sizes[] = {"800/200", "700/100", "611/100", "400/100", "300/100"};
    for (const char* pieces : sizes) {
        cuts.push_back(&shared_mode_texts({"-t", "2", "--shard_param", pieces}));
        ASSERT_EQ(cuts.back()->size(), kBorderModes.size()) << pieces;
    }
    for (const std::string& mode : kBorderModes) {
        const std::vector<std::string> expected = border_records(wholes.at(mode));
        ASSERT_GE(expected.size(), 8u) << mode;
        for (size_t i = 0; i < cuts.size(); ++i) {
            const char* pieces = sizes[i];
            SCOPED_TRACE(mode + " " + pieces);
            const std::string& text = cuts[i]->at(mode);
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
    const std::vector<std::string> modes{"gvcf", "variant"};
    const std::vector<std::string> cut{"-t", "2", "--shard_param", "800/200"};
    const std::map<std::string, std::string>& wholes = shared_mode_texts(cut);
    ASSERT_EQ(wholes.size(), kBorderModes.size());
    // Each shard's run writes the partial files of both modes.
    TempDir dir;
    std::vector<std::string> shards;
    for (const char* shard : {"w17", "w20:1-800", "w20:801-1600", "w20:1-900"}) {
        std::vector<std::string> driver = cut;
        driver.insert(driver.end(), {"--shard", shard});
        shards.push_back("part" + std::to_string(shards.size()));
        ASSERT_EQ(border_mode_texts(dir, driver, modes, shards.back()).size(), modes.size()) << shard;
    }
    for (const std::string& mode : modes) {
        std::vector<std::string> parts;
        for (const std::string& shard : shards) parts.push_back(dir.file(shard + "." + mode + ".vcf.gz"));
        // The six orders as six merge groups of one run.
        std::vector<std::string> args, joined;
        std::vector<size_t> order{0, 1, 2};
        do {
            joined.push_back(dir.file("joined" + std::to_string(joined.size()) + "." + mode + ".vcf.gz"));
            args.insert(args.end(), {"--algo", "Rozazazedu", "--merge", joined.back()});
            for (size_t i : order) args.push_back(parts[i]);
        } while (std::next_permutation(order.begin(), order.end()));
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
        order = {0, 1, 2};
        for (const std::string& path : joined) {
            EXPECT_TRUE(same_text(border_data_part(output_text(path)), border_data_part(wholes.at(mode))))
                << mode << " " << order[0] << order[1] << order[2];
            std::next_permutation(order.begin(), order.end());
        }

        const ProcessResult overlap = run_process(
            KORVINTA_BINARY, {"--algo", "Rozazazedu", "--merge", dir.file("overlap.vcf.gz"), parts[2], parts[0], parts[3]});
        EXPECT_EQ(overlap.status, 1) << mode << ": " << overlap.err;
        EXPECT_NE(overlap.err.find(parts[2]), std::string::npos) << overlap.err;
        EXPECT_NE(overlap.err.find("the files overlap"), std::string::npos) << overlap.err;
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
    // One piece per contig, every mode a group of one run: each group calls
    // alone, as a run of its own would, and the reads are read once.
    std::vector<std::string> wholeRun{"-r", reference, "-i", bam, "--progress", "0", "-t", "2"};
    for (const auto& [mode, sizes] : matrix)
        wholeRun.insert(wholeRun.end(), {"--algo", "Rozazazedu", "--emit_mode", mode, dir.file(mode + ".vcf.gz")});
    const ProcessResult whole = run_process(KORVINTA_BINARY, wholeRun);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const auto& [mode, sizes] : matrix) {
        const std::string base = dir.file(mode + ".vcf.gz");
        const std::vector<std::string> expected = border_records(output_text(base));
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
        // One piece per contig (the gVCF the other tests of the marked pair
        // read), then pieces of 1009/250.
        const std::string out = dir.file(name + ".g.vcf.gz");
        const std::pair<std::string, std::string> outputs[] = {
            {"whole", caller_test::shared_gvcf(reference, bam)}, {"1009/250", out}};
        ASSERT_FALSE(HasFatalFailure());
        border_run_ok({"-t", "2", "--shard_param", "1009/250"}, "gvcf", out, reference, bam);
        std::vector<std::string> expected;
        for (const auto& [label, path] : outputs) {
            const std::string text = output_text(path);
            const std::vector<std::string> faults = border_order_faults(text);
            EXPECT_TRUE(faults.empty()) << label << ": " << faults.front();
            const std::vector<std::string> gvcfFaults = gvcf_check::gvcf_faults(text, contigs);
            EXPECT_TRUE(gvcfFaults.empty()) << label << ": " << gvcfFaults.front();
            EXPECT_EQ(tabix_refusal(dir, path), "") << label;
            if (expected.empty()) {
                expected = border_records(text);
                ASSERT_GT(expected.size(), 1000u);
            } else {
                EXPECT_EQ(border_records(text), expected) << label;
            }
        }
    }
}
