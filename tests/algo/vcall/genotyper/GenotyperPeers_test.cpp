// The pileup caller on the shared sample, when present: its SNPs and indels
// against the truth set beside bcftools and freebayes, on the sample as it
// is and with its duplicates marked; its output as the peers read it; its
// known-site IDs as bcftools annotate gives them; and one text however the
// run is threaded, stepped or sharded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

using namespace caller_test;

namespace {
struct SharedFiles {
    std::string reference, sample, truth, highconf, known, compare;
    bool complete() const {
        return !reference.empty() && !sample.empty() && !truth.empty() && !highconf.empty() && !known.empty() &&
               !compare.empty();
    }
};

ProcessResult genotyper(const SharedFiles& data, const std::string& input, std::vector<std::string> driver,
                        const std::vector<std::string>& algo, const std::string& output) {
    driver.insert(driver.begin(), {"-r", data.reference, "-i", input, "--progress", "0"});
    driver.insert(driver.end(), {"--algo", "Genotyper", "--var_type", "BOTH"});
    driver.insert(driver.end(), algo.begin(), algo.end());
    driver.push_back(output);
    return run_process(KORVINTA_BINARY, driver);
}

bool has_flag(const std::string& info, const std::string& flag) {
    return (";" + info + ";").find(";" + flag + ";") != std::string::npos;
}

// A call set's figures for one variant type, as compare_vcf.py prints them.
struct Figures {
    double f1 = 0, gt_match = 0;
    long fp = -1, fn = -1;
};

struct Scores {
    Figures snp, indel;
};

class GenotyperPeersSlow : public testing::Test {
protected:
    // The shared files and one run of ours on the sample as it is, which
    // most tests read.
    static void SetUpTestSuite() {
        data_ = new SharedFiles{shared_data("ref.fa"),           shared_data("sample.bam"),
                                shared_data("truth.vcf.gz"),     shared_data("highconf.bed"),
                                shared_data("known_sites.vcf.gz"), shared_data("compare_vcf.py")};
        dir_ = new TempDir;
        if (!data_->complete()) return;
        base_ = new std::string(dir_->file("sample.vcf.gz"));
        const ProcessResult r = genotyper(*data_, data_->sample, {"-t", "8"}, {}, *base_);
        ASSERT_EQ(r.status, 0) << r.err;
        base_text_ = new std::string(output_text(*base_));
    }
    static void TearDownTestSuite() {
        delete base_text_;
        delete base_;
        delete dir_;
        delete data_;
        base_text_ = base_ = nullptr;
        dir_ = nullptr;
        data_ = nullptr;
    }
    void SetUp() override {
        if (!data_->complete())
            GTEST_SKIP() << "the shared sample data is not here (set KORVINTA_SHARED_DATA to its folder)";
        ASSERT_NE(base_text_, nullptr) << "the run on the sample failed";
    }

    static std::string run_ok(const std::string& input, const std::vector<std::string>& driver,
                              const std::vector<std::string>& algo, const std::string& output) {
        const ProcessResult r = genotyper(*data_, input, driver, algo, output);
        EXPECT_EQ(r.status, 0) << output << ": " << r.err;
        return output_text(output);
    }

    static SharedFiles* data_;
    static TempDir* dir_;
    static std::string* base_;
    static std::string* base_text_;
};
SharedFiles* GenotyperPeersSlow::data_ = nullptr;
TempDir* GenotyperPeersSlow::dir_ = nullptr;
std::string* GenotyperPeersSlow::base_ = nullptr;
std::string* GenotyperPeersSlow::base_text_ = nullptr;

// bcftools mpileup | bcftools call -mv, through a file between the two.
void bcftools_calls(const SharedFiles& data, const std::string& input, const std::string& output) {
    peer_ok("bcftools", {"mpileup", "-f", data.reference, "-Ou", "-o", output + ".pileup.bcf", input});
    peer_ok("bcftools", {"call", "-mv", "-Oz", "-o", output, output + ".pileup.bcf"});
}

// Truth and calls alike, inside this data set's confident regions.
void normalise(const SharedFiles& data, const std::string& input, const std::string& output) {
    normalise_calls(data.reference, data.highconf, input, output);
}

Scores score_against_truth(const SharedFiles& data, const std::string& truth, const std::string& calls) {
    const std::string rows = peer_ok("python3", {data.compare, truth, calls});
    Scores scores;
    for (const std::string& row : split(rows, '\n')) {
        // | label | type | truth | calls | TP | FP | FN | precision | recall | F1 | GT match of TP |
        const std::vector<std::string> cells = split(row, '|');
        if (cells.size() < 12) continue;
        Figures f;
        f.fp = std::stol(cells[6]);
        f.fn = std::stol(cells[7]);
        f.f1 = std::stod(cells[10]);
        f.gt_match = std::stod(cells[11]);
        (cells[2] == " SNP " ? scores.snp : scores.indel) = f;
    }
    EXPECT_GE(scores.snp.fp, 0) << rows;
    EXPECT_GE(scores.indel.fp, 0) << rows;
    return scores;
}

std::string table_row(const std::string& input, const std::string& caller, const Scores& s) {
    char line[256];
    snprintf(line, sizeof line, "%-8s %-10s %8.4f %4ld %4ld %6.4f %10.4f %4ld %4ld %6.4f\n", input.c_str(),
             caller.c_str(), s.snp.f1, s.snp.fp, s.snp.fn, s.snp.gt_match, s.indel.f1, s.indel.fp, s.indel.fn,
             s.indel.gt_match);
    return line;
}
}  // namespace

// Ours, bcftools and freebayes (when installed) on the sample as it is and
// on its duplicate-marked copy, all scored alike; the table shows each
// caller's F1, FP, FN and the GT match of its true positives per type.
TEST_F(GenotyperPeersSlow, AccuracyAgainstTheTruthBesideThePeers) {
    const SharedFiles& data = *data_;
    TempDir dir;
    const std::string freebayes = find_program("freebayes");
    const bool withFreebayes = freebayes.find('/') != std::string::npos;
    struct CallSet {
        std::string input, caller, path;
        std::future<void> done;
    };
    std::vector<CallSet> sets;
    auto add = [&](const std::string& input, const std::string& caller, auto&& make) {
        const std::string path = dir.file(input + "_" + caller + ".vcf.gz");
        sets.push_back({input, caller, path, std::async(std::launch::async, [make, path] { make(path); })});
    };
    const std::string sample = data.sample;
    add("as-is", "ours", [&](const std::string& path) { write_file(path, read_file(*base_)); });
    add("as-is", "bcftools", [&data, sample](const std::string& path) { bcftools_calls(data, sample, path); });
    if (withFreebayes)
        add("as-is", "freebayes", [&data, sample, freebayes](const std::string& path) {
            const ProcessResult r = run_process(freebayes, {"-f", data.reference, "-v", path, sample});
            EXPECT_EQ(r.status, 0) << r.err;
        });
    const std::string marked = marked_duplicates(data.reference, data.sample).bam;
    add("marked", "ours", [&data, marked](const std::string& path) {
        const ProcessResult r = genotyper(data, marked, {"-t", "4"}, {}, path);
        EXPECT_EQ(r.status, 0) << r.err;
    });
    add("marked", "bcftools", [&data, marked](const std::string& path) { bcftools_calls(data, marked, path); });
    if (withFreebayes)
        add("marked", "freebayes", [&data, marked, freebayes](const std::string& path) {
            const ProcessResult r = run_process(freebayes, {"-f", data.reference, "-v", path, marked});
            EXPECT_EQ(r.status, 0) << r.err;
        });

    const std::string truth = dir.file("truth.norm.vcf");
    normalise(data, data.truth, truth);
    std::vector<std::future<Scores>> scored;
    for (CallSet& set : sets) {
        set.done.get();
        scored.push_back(std::async(std::launch::async, [&data, &truth, path = set.path] {
            normalise(data, path, path + ".norm.vcf");
            return score_against_truth(data, truth, path + ".norm.vcf");
        }));
    }
    std::map<std::string, Scores> ours;
    char header[256];
    snprintf(header, sizeof header, "%-8s %-10s %8s %4s %4s %6s %10s %4s %4s %6s\n", "input", "caller", "SNP F1", "FP",
             "FN", "GT/TP", "INDEL F1", "FP", "FN", "GT/TP");
    std::string table = header;
    for (size_t i = 0; i < sets.size(); ++i) {
        const Scores s = scored[i].get();
        table += table_row(sets[i].input, sets[i].caller, s);
        if (sets[i].caller == "ours") ours[sets[i].input] = s;
    }
    std::printf("%s", table.c_str());
    if (!withFreebayes) std::printf("freebayes is not installed: left out\n");

    ASSERT_EQ(ours.size(), 2u);
    EXPECT_GE(ours["marked"].snp.f1, 0.997) << table;
    EXPECT_GE(ours["as-is"].snp.f1, 0.995) << table;
    for (const auto& [input, s] : ours) {
        EXPECT_GE(s.indel.f1, 0.93) << input << "\n" << table;
        EXPECT_GE(s.snp.gt_match, 0.99) << input << "\n" << table;
        EXPECT_GE(s.indel.gt_match, 0.95) << input << "\n" << table;
    }
}

// bcftools reads our output without a word, counts our records, computes
// our AN, AC and AF, and checks our REF bases; tabix answers as over its
// own index; every sample's GT, GQ and PL agree. Our SNP AD is bcftools
// mpileup's over the same reads (those whose mate lies on another contig
// left out, as we do) with every base counted, at nearly every site where
// both see the same ALT: a read of a fragment shorter than itself counts
// only inside the fragment with us.
TEST_F(GenotyperPeersSlow, PeersReadTheOutput) {
    const SharedFiles& data = *data_;
    TempDir dir;
    expect_peers_agree(dir, *base_);
    EXPECT_GT(expect_genotype_fields(*base_text_, *base_), 1200u);
    const ProcessResult norm =
        peer("bcftools", {"norm", "-c", "e", "-f", data.reference, "-Ov", "-o", dir.file("normed.vcf"), *base_});
    EXPECT_EQ(norm.status, 0) << norm.err;

    std::string sites;
    std::map<std::string, std::pair<std::string, std::string>> ours;  // CHROM:POS -> ALT, AD
    for (const std::string& line : data_lines(*base_text_)) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields[3].size() != 1 || fields[4].size() != 1) continue;
        const std::vector<std::string> keys = split(fields[8], ':'), values = split(fields[9], ':');
        const size_t ad = size_t(std::find(keys.begin(), keys.end(), "AD") - keys.begin());
        ASSERT_LT(ad, values.size()) << line;
        ours[fields[0] + ":" + fields[1]] = {fields[4], values[ad]};
        sites += fields[0] + "\t" + fields[1] + "\n";
    }
    write_file(dir.file("sites.tsv"), sites);
    const std::string filtered = dir.file("filtered.bam");
    peer_ok("samtools", {"view", "-b", "-e", "!flag.paired || flag.munmap || rnext == rname", "-o", filtered,
                         data.sample});
    peer_ok("bcftools", {"mpileup", "-f", data.reference, "-a", "AD", "-Q", "0", "-q", "0", "-B", "-x", "-A", "-d",
                         "10000", "-T", dir.file("sites.tsv"), "-Ou", "-o", dir.file("pileup.bcf"), filtered});
    size_t compared = 0, equal = 0;
    std::string differing;
    for (const std::string& line :
         split(peer_ok("bcftools", {"query", "-f", "%CHROM:%POS\t%ALT\t[%AD]\n", dir.file("pileup.bcf")}), '\n')) {
        const std::vector<std::string> fields = split(line, '\t');
        ASSERT_EQ(fields.size(), 3u) << line;
        const auto at = ours.find(fields[0]);
        if (at == ours.end() || fields[1] != at->second.first + ",<*>") continue;
        ++compared;
        const std::vector<std::string> depths = split(fields[2], ',');
        if (depths.size() == 3 && depths[0] + "," + depths[1] == at->second.second)
            ++equal;
        else
            differing += fields[0] + " ours " + at->second.second + " bcftools " + fields[2] + "\n";
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GE(double(equal), 0.99 * double(compared)) << differing;
}

// With the known sites, the ID column is bcftools annotate's on the run
// without them, INFO DB is set exactly where a known record matched (a copy
// of the known sites with every ID given shows where), and nothing else
// changes. About nine true SNP calls in ten are known.
TEST_F(GenotyperPeersSlow, KnownSiteIdsAreBcftoolsAnnotates) {
    const SharedFiles& data = *data_;
    TempDir dir;
    const std::vector<std::string> with =
        data_lines(run_ok(data.sample, {"-t", "8"}, {"--dbsnp", data.known}, dir.file("with.vcf.gz")));
    const std::string named = dir.file("named.vcf.gz");
    peer_ok("bcftools", {"annotate", "--no-version", "--set-id", "+%CHROM\\_%POS", "-Oz", "-o", named, data.known});
    peer_ok("tabix", {"-p", "vcf", named});
    auto annotated_ids = [&](const std::string& known) {
        std::vector<std::string> ids;
        for (const std::string& line :
             data_lines(peer_ok("bcftools", {"annotate", "--no-version", "-a", known, "-c", "ID", "-Ov", *base_})))
            ids.push_back(split(line, '\t')[2]);
        return ids;
    };
    const std::vector<std::string> ids = annotated_ids(data.known), matches = annotated_ids(named);
    const std::vector<std::string> without = data_lines(*base_text_);
    ASSERT_EQ(with.size(), without.size());
    ASSERT_EQ(ids.size(), without.size());
    ASSERT_EQ(matches.size(), without.size());

    std::set<std::string> truth;
    for (const std::string& line : data_lines(output_text(data.truth))) {
        const std::vector<std::string> fields = split(line, '\t');
        for (const std::string& alt : split(fields[4], ','))
            truth.insert(fields[0] + ":" + fields[1] + ":" + fields[3] + ":" + alt);
    }
    size_t trueSnps = 0, knownTrueSnps = 0, db = 0;
    for (size_t i = 0; i < with.size(); ++i) {
        std::vector<std::string> ours = split(with[i], '\t');
        const std::string where = ours[0] + ":" + ours[1];
        EXPECT_EQ(ours[2], ids[i]) << where;
        const bool flagged = has_flag(ours[7], "DB");
        EXPECT_EQ(flagged, matches[i] != ".") << where;
        db += flagged;
        if (ours[3].size() == 1 && ours[4].size() == 1 && ours[9].rfind("0/0", 0) != 0 &&
            truth.count(where + ":" + ours[3] + ":" + ours[4])) {
            ++trueSnps;
            knownTrueSnps += ours[2] != ".";
        }
        // Without the ID and the flag, the line of the run without them.
        ours[2] = ".";
        std::string info = ";" + ours[7] + ";";
        if (flagged) info.erase(info.find(";DB;"), 3);
        ours[7] = info.substr(1, info.size() - 2);
        std::string line;
        for (const std::string& field : ours) line += (line.empty() ? "" : "\t") + field;
        EXPECT_EQ(line, without[i]) << where;
    }
    EXPECT_GT(db, 1000u);
    EXPECT_GT(trueSnps, 1100u);
    EXPECT_GE(double(knownTrueSnps), 0.85 * double(trueSnps)) << knownTrueSnps << " of " << trueSnps;
    EXPECT_LE(double(knownTrueSnps), 0.95 * double(trueSnps)) << knownTrueSnps << " of " << trueSnps;
}

// One thread or eight, long steps or short ones: the same text.
TEST_F(GenotyperPeersSlow, SameTextWhateverThreadsAndSteps) {
    TempDir dir;
    EXPECT_TRUE(same_text(run_ok(data_->sample, {"-t", "1"}, {}, dir.file("one.vcf.gz")), *base_text_)) << "-t 1";
    for (const char* steps : {"1000000/1000", "100000/250", "20000/5000", "7919/997"})
        EXPECT_TRUE(same_text(run_ok(data_->sample, {"-t", "8", "--shard_param", steps}, {}, dir.file("cut.vcf.gz")),
                              *base_text_))
            << steps;
}

// Each shard has the one run's header, and their data lines in shard order
// are the one run's.
TEST_F(GenotyperPeersSlow, ShardsAreTheOneRunCut) {
    TempDir dir;
    std::string lines;
    for (const char* shard : {"chr17", "chr20:1-350000", "chr20:350001-700000"}) {
        const std::string text =
            run_ok(data_->sample, {"-t", "8", "--shard", shard}, {}, dir.file("shard.vcf.gz"));
        EXPECT_EQ(header_of(text), header_of(*base_text_)) << shard;
        EXPECT_EQ(text.find("#FGQB"), std::string::npos) << shard;
        EXPECT_GT(data_lines(text).size(), 100u) << shard;
        for (const std::string& line : data_lines(text)) lines += line + "\n";
    }
    std::string expected;
    for (const std::string& line : data_lines(*base_text_)) expected += line + "\n";
    EXPECT_TRUE(same_text(lines, expected));
}

// "all" over 2000 bases: bcftools reads it without a word; one record at
// every position in order, besides the indel records; GT, GQ and PL agree.
TEST_F(GenotyperPeersSlow, AllModeRecordsEveryPosition) {
    TempDir dir;
    const std::string path = dir.file("all.vcf.gz");
    const std::string text =
        run_ok(data_->sample, {"-t", "8", "--interval", "chr17:1001-3000"}, {"--emit_mode", "all"}, path);
    const ProcessResult view = peer("bcftools", {"view", "-Ov", "-o", dir.file("viewed.vcf"), path});
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.err, "");
    uint32_t next = 1001, lastIndel = 0;
    size_t indels = 0;
    for (const std::string& line : data_lines(text)) {
        const std::vector<std::string> fields = split(line, '\t');
        ASSERT_EQ(fields[0], "chr17") << line;
        const uint32_t pos = uint32_t(std::stoul(fields[1]));
        bool indel = fields[3].size() != 1;
        for (const std::string& alt : split(fields[4], ',')) indel |= alt.size() != 1;
        if (indel) {
            EXPECT_TRUE(pos >= lastIndel && pos + 1 >= next && pos < 3001) << line;
            lastIndel = pos;
            ++indels;
        } else {
            EXPECT_EQ(pos, next) << line;
            next = pos + 1;
        }
    }
    EXPECT_EQ(next, 3001u);
    EXPECT_EQ(data_lines(text).size(), 2000 + indels);
    EXPECT_EQ(expect_genotype_fields(text, path), 2000 + indels);
}
