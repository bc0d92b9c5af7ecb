// The score-info pass on real reads, with samtools, bcftools and tabix as
// the oracles: every far pair's reads get their records, placed where the
// marking run will look for them, whatever the threads, pieces and shards.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/MateInfo.h"
#include "algo/preprocess/dedup/ScoreInfoFiles.h"
#include "algo/preprocess/dedup/ScoreTestReads.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VCFRecord.h"
#include "support/TestSupport.h"

namespace {
const std::vector<std::string> contigs = {"chr17", "chr20"};

// The far pairs as samtools and awk list them: mapped, primary, paired with a
// mapped mate on another contig or at least 600 bases away.
const char* const kFarPairs =
    "samtools view -F 0x90C -f 1 \"$0\" | awk '($7!=\"=\" && $7!=$3) || $4-$8>=600 || $8-$4>=600'";

std::vector<std::vector<std::string>> far_pair_reads(const std::string& bam) {
    const ProcessResult r = run_process("/bin/sh", {"-c", kFarPairs, bam});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> reads;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
        reads.push_back(fields);
    }
    return reads;
}

// The record of one samtools line, worked out from its text: end and 5'
// position from POS and CIGAR, the filter bits from RNEXT and MAPQ, the
// score from QUAL; placed at the read ("table") or at its mate ("vcf").
ScoreRecord expected_record(const std::vector<std::string>& f, bool at_mate) {
    ScoreRecord r;
    r.name = f[0];
    const int32_t flag = std::stoi(f[1]);
    const int64_t pos = std::stoll(f[3]) - 1;
    const int mapq = std::stoi(f[4]);
    int64_t reference_length = 0, head = 0, tail = 0;
    bool aligned = false;
    std::istringstream cigar(f[5]);
    for (int64_t length; cigar >> length;) {
        const char op = char(cigar.get());
        if (op == 'S') (aligned ? tail : head) += length;
        if (op == 'M' || op == 'D' || op == 'N' || op == '=' || op == 'X') {
            reference_length += length;
            aligned = true;
            tail = 0;
        }
    }
    r.info.end = int32_t(pos + reference_length);
    r.info.five_prime = int32_t((flag & 0x10) ? r.info.end - 1 + tail : pos - head);
    const std::string& mate_contig = f[6] == "=" ? f[2] : f[6];
    const int filter = (mate_contig != f[2] ? 1 : 0) | (mapq == 255 ? 4 : 0) | (mapq == 0 ? 8 : 0);
    r.info.flags = filter << 16 | flag;
    if (f[10] != "*")
        for (char q : f[10])
            if (q - 33 > 14) r.info.score += q - 33;
    r.contig = at_mate ? mate_contig : f[2];
    r.pos = at_mate ? std::stoll(f[7]) : pos;
    return r;
}

std::vector<std::string> placed_texts(const std::vector<ScoreRecord>& records) {
    std::vector<std::string> texts;
    for (const ScoreRecord& r : records) texts.push_back(r.text() + " @" + r.contig + ":" + std::to_string(r.pos));
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::string vcf_text(const std::string& path) {
    return run_process("/bin/sh", {"-c", "gzip -dc < \"$0\"", path}).out;
}

std::vector<ScoreRecord> records_of(const std::string& path) {
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) return vcf_records(vcf_text(path));
    return table_records(read_file(path), contigs);
}

// Both formats, reduce 0: exactly the far pairs' reads, each with its
// samtools-derived fields, at its own start in the table and at its mate's
// in the VCF.
void expect_records_match_samtools(const std::string& reference, const std::string& bam, size_t count) {
    const auto reads = far_pair_reads(bam);
    ASSERT_EQ(reads.size(), count);
    TempDir dir;
    for (const bool vcf : {true, false}) {
        const std::string out = dir.file(vcf ? "out.vcf.gz" : "out.tab");
        std::vector<std::string> algo = {"--score_info_reduce", "0", out};
        if (!vcf) algo.insert(algo.begin(), {"--score_info_format", "table"});
        const ProcessResult r = run_score_info({"-r", reference, "-i", bam, "-t", "4"}, algo);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nscore " + std::to_string(count) + "\n"), std::string::npos) << r.err;
        std::vector<ScoreRecord> expected;
        for (const auto& fields : reads) expected.push_back(expected_record(fields, vcf));
        EXPECT_EQ(placed_texts(records_of(out)), placed_texts(expected)) << out;
    }
}
}  // namespace

TEST(ZuvirAdadodevuPeer, RecordsMatchSamtools) {
    expect_records_match_samtools(examples_folder() + "/ref.fa", examples_folder() + "/sample_chr17.bam", 81);
}

// bcftools reads every line of the indexed VCF (warning about the INFO keys
// that have no definition), and tabix finds each line at its mate position
// through our .tbi.
TEST(ZuvirAdadodevuPeer, BcftoolsAndTabixReadTheVcf) {
    TempDir dir;
    const std::string out = dir.file("out.vcf.gz");
    const ProcessResult run = run_score_info(
        {"-r", examples_folder() + "/ref.fa", "-i", examples_folder() + "/sample_chr17.bam"},
        {"--score_info_reduce", "0", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const ProcessResult view = run_process(find_program("bcftools"), {"view", "-H", out});
    ASSERT_EQ(view.status, 0) << view.err;
    // bcftools writes the FILTER column its own way; the rest is ours.
    const std::string text = vcf_text(out);
    EXPECT_EQ(placed_texts(vcf_records(view.out)), placed_texts(vcf_records(text)));
    EXPECT_EQ(vcf_records(text).size(), 81u);
    const std::string tabix = find_program("tabix");
    for (const ScoreRecord& r : vcf_records(text)) {
        const std::string region = r.contig + ":" + std::to_string(r.pos) + "-" + std::to_string(r.pos);
        const ProcessResult found = run_process(tabix, {out, region});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_NE(found.out.find(";" + r.name + "\n"), std::string::npos) << region << " " << r.name;
    }
}

TEST(ZuvirAdadodevuSlow, RecordsMatchSamtoolsOnTheSample) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    expect_records_match_samtools(shared_data("ref.fa"), bam, 666);
}

// Record sets do not depend on threads or pieces, with the reduce rule or
// without; at one piece length the files are the same bytes.
TEST(ZuvirAdadodevuSlow, SameRecordsWhateverThreadsAndPieces) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string reference = shared_data("ref.fa");
    const std::vector<std::vector<std::string>> variants = {
        {"-t", "8"},
        {"-t", "8", "--shard_param", "1000000/1000"},
        {"-t", "8", "--shard_param", "50000/1000"},
        {"-t", "8", "--shard_param", "10000/1000"},
        {"-t", "3", "--shard_param", "10000/700"},
    };
    TempDir dir;
    for (const char* format : {"vcf", "table"})
        for (const char* reduce : {"1", "0"}) {
            SCOPED_TRACE(std::string(format) + " reduce " + reduce);
            const std::string name = std::string("one.") + (format == std::string("vcf") ? "vcf.gz" : "tab");
            const std::vector<std::string> options = {"--score_info_format", format, "--score_info_reduce", reduce};
            auto run = [&](std::vector<std::string> driver, const std::string& out) {
                std::vector<std::string> algo = options;
                algo.push_back(out);
                driver.insert(driver.begin(), {"-r", reference, "-i", bam});
                const ProcessResult r = run_score_info(driver, algo);
                EXPECT_EQ(r.status, 0) << r.err;
            };
            const std::string one = dir.file(name);
            run({"-t", "1"}, one);
            const std::vector<std::string> expected = placed_texts(records_of(one));
            EXPECT_GT(expected.size(), 100u);
            for (const auto& variant : variants) {
                const std::string other = dir.file("other." + name);
                run(variant, other);
                EXPECT_EQ(placed_texts(records_of(other)), expected) << testing::PrintToString(variant);
                if (variant.size() == 2) {
                    EXPECT_TRUE(read_file(other) == read_file(one)) << "bytes differ";
                }
            }
        }
}

// Sharded runs' "table" files, concatenated, hold the records of one run.
TEST(ZuvirAdadodevuSlow, ShardedRunsAddUpToOneRun) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string reference = shared_data("ref.fa");
    TempDir dir;
    for (const char* reduce : {"1", "0"}) {
        auto run = [&](std::vector<std::string> shard, const std::string& out) {
            shard.insert(shard.begin(), {"-r", reference, "-i", bam, "-t", "4"});
            const ProcessResult r =
                run_score_info(shard, {"--score_info_format", "table", "--score_info_reduce", reduce, out});
            EXPECT_EQ(r.status, 0) << r.err;
            return read_file(out);
        };
        const std::string whole = run({}, dir.file("whole"));
        std::string joined;
        int n = 0;
        for (const char* shard : {"chr17", "chr20:1-350000", "chr20:350001-700000"})
            joined += run({"--shard", shard}, dir.file("shard" + std::to_string(n++)));
        EXPECT_EQ(placed_texts(table_records(joined, contigs)), placed_texts(table_records(whole, contigs)))
            << "reduce " << reduce;
    }
}

// Reduce 0: each read of every far pair finds its mate's record, never its
// own, through both lookups of the marking run.
TEST(ZuvirAdadodevuSlow, EachReadFindsItsMateRecord) {
    const std::string bam = shared_data("sample.bam");
    if (bam.empty()) return;
    const std::string reference = shared_data("ref.fa");
    TempDir dir;
    const std::vector<std::string> files = {dir.file("out.tab")};
    const std::string vcf = dir.file("out.vcf.gz");
    for (const std::string& out : {files[0], vcf}) {
        const std::string format = out == vcf ? "vcf" : "table";
        const ProcessResult r = run_score_info({"-r", reference, "-i", bam, "-t", "4"},
                                               {"--score_info_format", format, "--score_info_reduce", "0", out});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    MateInfoByMap by_map(&files, contigs.size());
    by_map.load();
    VCFCache cache(vcf.c_str());

    std::map<std::string, std::string> expected;  // name and first/second bits -> the record's text
    TestReads held;
    std::vector<Read*> reads;
    for (const auto& fields : far_pair_reads(bam)) {
        const ScoreRecord record = expected_record(fields, false);
        expected[record.name + std::to_string(record.info.flags & 0xc0)] = record.text();
        RecordSpec spec;
        spec.name = fields[0];
        spec.flag = uint16_t(std::stoi(fields[1]));
        spec.tid = fields[2] == "chr17" ? 0 : 1;
        spec.pos = std::stoi(fields[3]) - 1;
        const std::string& mate = fields[6] == "=" ? fields[2] : fields[6];
        spec.mtid = mate == "chr17" ? 0 : 1;
        spec.mpos = std::stoi(fields[7]) - 1;
        reads.push_back(&held.add(spec));
    }
    ASSERT_EQ(reads.size(), 666u);
    auto text_of = [](const Read& read, const ScoreInfo* info) {
        if (!info) return std::string("none");
        ScoreRecord r;
        r.name = read.name;
        r.info = *info;
        return r.text();
    };
    for (size_t contig = 0; contig < contigs.size(); ++contig) {
        cache.setContig(contigs[contig].c_str());
        cache.advance(0, 1000000);
        std::vector<const VCFRecord*> window;
        cache.fetch(0, 1000000, window);
        MateInfoByVcf by_vcf;
        by_vcf.load(window);
        for (const Read* read : reads) {
            if (read->tid != int32_t(contig)) continue;
            const std::string mate = expected.at(read->name + std::to_string((read->flag & 0xc0) ^ 0xc0));
            EXPECT_EQ(text_of(*read, by_map.lookup(*read)), mate);
            EXPECT_EQ(text_of(*read, by_vcf.lookup(*read)), mate);
        }
    }
}
