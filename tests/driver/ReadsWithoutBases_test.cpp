// Reads stored without bases (SEQ "*", legal SAM) through every algorithm
// that reads bases, on a small BAM of the callers' fixture where a fifth of
// the reads lost their bases: a read with an insertion, soft clips, a
// deletion, reads placed with an unmapped mate and unplaced reads among
// them. The read layer lists such a read only to the algorithms that write
// every read or count reads (Read.h): whatever reads bases never meets it.
// So each run ends with status 0 and no sanitizer report (in the sanitizer
// build's pass), and its output is what a peer run shows it must be: the
// same as over the BAM without those reads where bases count, the same as
// over the BAM with their bases back where only reads count, and every read
// written by the algorithms that write reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/BamFiles.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
const std::string sample_reference = test_data("ref_slice.fa");
const std::string known_sites = test_data("caller_known.vcf.gz");

// The three inputs, made once: the reads with some bases dropped, the same
// without those reads, and the same with every base kept.
struct BaseLossInputs {
    TempDir dir;
    std::string noBases, without, restored;
    long total = 0, dropped = 0;

    BaseLossInputs() {
        const std::string sam = samtools({"view", "-h", test_data("caller_sample.bam")});
        const std::vector<std::string> lines = split_text(sam, '\n');
        std::string noBasesSam, withoutSam, restoredSam;
        long n = 0;
        for (const std::string& line : lines) {
            if (line.empty()) continue;
            if (line[0] == '@') {
                for (std::string* sam : {&noBasesSam, &withoutSam, &restoredSam}) *sam += line + "\n";
                continue;
            }
            std::vector<std::string> f = split_text(line, '\t');
            std::vector<std::vector<std::string>> records{f};
            // Every 40th read gets a copy with a 3-base insertion.
            if (++n % 40 == 1 && f[5] == "150M") {
                std::vector<std::string> g = f;
                g[0] += "i";
                g[5] = "60M3I87M";
                g[9] = f[9].substr(0, 60) + "TTT" + f[9].substr(60, 87);
                records.push_back(g);
            }
            // Every 97th pair gets a record of an unmapped mate placed with
            // it, and one unplaced record.
            if (n % 97 == 3) {
                std::vector<std::string> u = f;
                u[0] += "u";
                u[1] = "69";  // paired, unmapped, mate reverse
                u[5] = "*";
                u[4] = "0";
                records.push_back(u);
                std::vector<std::string> far = {f[0] + "x", "4", "*", "0", "0", "*", "*", "0", "0", f[9], f[10]};
                for (size_t i = 11; i < f.size(); ++i) far.push_back(f[i]);
                records.push_back(far);
            }
            for (size_t r = 0; r < records.size(); ++r) {
                const std::vector<std::string>& record = records[r];
                const bool drop = record[5] != "150M" || (n + r) % 5 == 0;
                std::string text = join(record);
                restoredSam += text;
                ++total;
                if (!drop) {
                    noBasesSam += text;
                    withoutSam += text;
                    continue;
                }
                std::vector<std::string> bare = record;
                bare[9] = bare[10] = "*";
                noBasesSam += join(bare);
                ++dropped;
            }
        }
        noBases = sorted_bam("no_bases", noBasesSam);
        without = sorted_bam("without", withoutSam);
        restored = sorted_bam("restored", restoredSam);
    }

    static std::string join(const std::vector<std::string>& fields) {
        std::string text;
        for (const std::string& field : fields) text += (text.empty() ? "" : "\t") + field;
        return text + "\n";
    }

    std::string sorted_bam(const std::string& name, const std::string& sam) {
        write_file(dir.file(name + ".sam"), sam);
        const std::string bam = dir.file(name + ".bam");
        samtools({"sort", "--no-PG", "-o", bam, dir.file(name + ".sam")});
        samtools({"index", bam});
        return bam;
    }
};

const BaseLossInputs& base_loss_inputs() {
    static const BaseLossInputs made;
    return made;
}

// What the output of a run over the reads without bases is compared with.
enum class Oracle {
    WITHOUT,   // the same run over the BAM without those reads: bases count
    RESTORED,  // the same run over the BAM with their bases: reads count
    READS,     // every input read written (by name), none twice
    COLUMNS,   // the columns named: reads as RESTORED, bases as WITHOUT
};

// A column of a metrics file: the value in the row whose first field is
// row (the first row under the header when empty).
struct Column {
    std::string file, row, name;
    Oracle like;
};

struct BaseLossCase {
    const char* name;
    std::vector<std::string> driver;  // options before --algo; "@TABLE" is a recalibration table
    std::vector<std::string> group;   // "@OUT" stands for the output
    std::vector<std::string> files;   // outputs compared: "" the output itself, else its suffix
    Oracle oracle;
    std::vector<Column> columns = {};
};

std::ostream& operator<<(std::ostream& out, const BaseLossCase& c) { return out << c.name; }

bool has_sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// The output as compared: a BAM's records sorted (any BGZF file but a
// VCF), a VCF's records and column line (its ## lines name files and the
// command line), other texts whole.
std::string comparable(const std::string& path) {
    const bool vcf = path.find(".vcf") != std::string::npos;
    if (!vcf && read_file(path).compare(0, 4, "\x1f\x8b\x08\x04") == 0) {
        std::vector<std::string> reads = split_text(samtools({"view", path}), '\n');
        std::sort(reads.begin(), reads.end());
        std::string text;
        for (const std::string& read : reads) text += read + "\n";
        return text;
    }
    std::string text;
    for (const std::string& line : split_text(output_text(path), '\n'))
        if (line.compare(0, 2, "##") != 0) text += line + "\n";
    return text;
}

std::string column_value(const std::string& path, const std::string& row, const std::string& name) {
    const std::vector<std::string> lines = split_text(output_text(path), '\n');
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> header = split_text(lines[i], '\t');
        const auto at = std::find(header.begin(), header.end(), name);
        if (at == header.end()) continue;
        for (size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
            const std::vector<std::string> values = split_text(lines[j], '\t');
            if ((row.empty() || values[0] == row) && size_t(at - header.begin()) < values.size())
                return values[size_t(at - header.begin())];
        }
    }
    return "no " + name + " in " + path;
}

class ReadsWithoutBasesPeer : public testing::TestWithParam<BaseLossCase> {
protected:
    // Runs the case over input into folder, which gets the outputs.
    void run(const std::string& input, const std::string& folder) {
        std::vector<std::string> args = {"-r", sample_reference, "-i", input, "-t", "2", "--shard_param", "7919/1000"};
        for (const std::string& option : GetParam().driver) args.push_back(option == "@TABLE" ? table() : option);
        args.push_back("--algo");
        for (const std::string& item : GetParam().group) {
            if (item == "@SCORE")
                args.push_back(score_info());
            else
                args.push_back(item.compare(0, 4, "@OUT") == 0 ? folder + "/out" + item.substr(4) : item);
        }
        const ProcessResult r = run_process(KORVINTA_BINARY, args);
        EXPECT_EQ(r.status, 0) << input << "\n" << r.err;
        EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
    }

    // A recalibration table of the fixture's reads, counted once.
    static std::string table() {
        static const std::string path = [] {
            const std::string out = base_loss_inputs().dir.file("recal.table");
            run_process(KORVINTA_BINARY, {"-r", sample_reference, "-i", base_loss_inputs().without, "--algo", "DeduZoz",
                                          "-k", known_sites, out});
            return out;
        }();
        return path;
    }

    // The first pass of duplicate marking over the reads without bases,
    // which scores them too (their mates look them up).
    static std::string score_info() {
        static const std::string path = [] {
            const std::string out = base_loss_inputs().dir.file("score.vcf.gz");
            const ProcessResult r =
                run_process(KORVINTA_BINARY, {"-r", sample_reference, "-i", base_loss_inputs().noBases, "-t", "2",
                                              "--algo", "ZuvirAdadodevu", out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(has_sanitizer_report(r.err)) << r.err;
            return out;
        }();
        return path;
    }

    TempDir dir;
};

TEST_P(ReadsWithoutBasesPeer, RunsSoundlyAndCountsThemForNothingThatNeedsBases) {
    const BaseLossCase& c = GetParam();
    const BaseLossInputs& in = base_loss_inputs();
    ASSERT_GT(in.dropped, 50);
    TempDir ours, theirs;
    run(in.noBases, ours.path());
    if (c.oracle == Oracle::READS) {
        // By name and first or second of pair: a realigned read may move,
        // its mate's fields follow, and a duplicate gets its flag.
        auto key = [](const std::string& line) {
            const std::vector<std::string> f = split_text(line, '\t');
            return f[0] + " " + std::to_string(std::stoi(f[1]) & 0xc1);
        };
        std::vector<std::string> want, got;
        for (const std::string& line : split_text(samtools({"view", in.noBases}), '\n'))
            if (!line.empty()) want.push_back(key(line));
        for (const std::string& line : split_text(samtools({"view", ours.file("out")}), '\n'))
            if (!line.empty()) got.push_back(key(line));
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got.size(), size_t(in.total));
        EXPECT_TRUE(got == want) << "other reads than the input's";
        // With tables applied, the reads with bases are recalibrated as
        // they are in a run without the others.
        if (!c.driver.empty()) {
            run(in.without, theirs.path());
            const std::string mine = comparable(ours.file("out"));
            for (const std::string& line : split_text(comparable(theirs.file("out")), '\n'))
                EXPECT_NE(mine.find(line + "\n"), std::string::npos) << line;
        }
        return;
    }
    if (c.oracle == Oracle::COLUMNS) {
        TempDir restored;
        run(in.without, theirs.path());
        run(in.restored, restored.path());
        for (const Column& column : c.columns) {
            const std::string& oracle = column.like == Oracle::RESTORED ? restored.path() : theirs.path();
            EXPECT_EQ(column_value(ours.file("out" + column.file), column.row, column.name),
                      column_value(oracle + "/out" + column.file, column.row, column.name))
                << column.file << " " << column.name;
        }
        return;
    }
    run(c.oracle == Oracle::WITHOUT ? in.without : in.restored, theirs.path());
    for (const std::string& suffix : c.files)
        EXPECT_TRUE(same_text(comparable(ours.file("out" + suffix)), comparable(theirs.file("out" + suffix))))
            << suffix;
}

const BaseLossCase base_loss_cases[] = {
    {"Genotyper", {}, {"Genotyper", "--var_type", "BOTH", "@OUT.vcf.gz"}, {".vcf.gz"}, Oracle::WITHOUT},
    {"RozazazeduVcf", {}, {"Rozazazedu", "@OUT.vcf.gz"}, {".vcf.gz"}, Oracle::WITHOUT},
    {"RozazazeduGvcf", {}, {"Rozazazedu", "--emit_mode", "gvcf", "@OUT.g.vcf.gz"}, {".g.vcf.gz"}, Oracle::WITHOUT},
    {"DeduZoz", {}, {"DeduZoz", "-k", known_sites, "@OUT"}, {""}, Oracle::WITHOUT},
    {"TNsnv",
     {"-i", test_data("caller_normal.bam")},
     {"TNsnv", "--tumor_sample", "sample1", "--normal_sample", "normal1", "--call_stats_out", "@OUT.calls",
      "--stdcov_out", "@OUT.wig", "@OUT.vcf.gz"},
     {".vcf.gz", ".calls", ".wig"},
     Oracle::WITHOUT},
    // Its activity pass over those reads; no records yet.
    {"VAredodureva",
     {"-i", test_data("caller_normal.bam")},
     {"VAredodureva", "--tumor_sample", "sample1", "--normal_sample", "normal1", "@OUT.vcf.gz"},
     {".vcf.gz"},
     Oracle::WITHOUT},
    // Reads recalibrated as they are read: those with bases as without the
    // others; the others are written as they were (READS above) by
    // ReadWriter.
    {"RecalibratedReads", {"-q", "@TABLE"}, {"ReadWriter", "@OUT"}, {}, Oracle::READS},
    {"ReadWriter", {}, {"ReadWriter", "@OUT"}, {}, Oracle::READS},
    {"Realigner", {}, {"Realigner", "-k", known_sites, "@OUT"}, {}, Oracle::READS},
    {"Dedup", {}, {"Dedup", "--score_info", "@SCORE", "--metrics", "@OUT.metrics", "@OUT"}, {}, Oracle::READS},
    {"MeanQualityByCycle", {}, {"MeanQualityByCycle", "@OUT"}, {""}, Oracle::WITHOUT},
    {"QualDistribution", {}, {"QualDistribution", "@OUT"}, {""}, Oracle::WITHOUT},
    {"CoverageMetrics", {}, {"CoverageMetrics", "@OUT"}, {".sample_summary", ".sample_statistics"}, Oracle::WITHOUT},
    {"InsertSizeMetricAlgo", {}, {"InsertSizeMetricAlgo", "@OUT"}, {""}, Oracle::RESTORED},
    {"AlignmentStat", {}, {"AlignmentStat", "@OUT"}, {}, Oracle::COLUMNS,
     {{"", "PAIR", "TOTAL_READS", Oracle::RESTORED},
      {"", "PAIR", "PF_READS_ALIGNED", Oracle::RESTORED},
      {"", "PAIR", "PF_ALIGNED_BASES", Oracle::WITHOUT},
      {"", "PAIR", "PF_MISMATCH_RATE", Oracle::WITHOUT},
      {"", "PAIR", "PF_INDEL_RATE", Oracle::WITHOUT}}},
    {"GCBias", {}, {"GCBias", "--summary", "@OUT.summary", "@OUT"}, {}, Oracle::COLUMNS,
     {{".summary", "", "TOTAL_CLUSTERS", Oracle::RESTORED}, {".summary", "", "ALIGNED_READS", Oracle::RESTORED}}},
    {"HsMetricAlgo",
     {},
     {"HsMetricAlgo", "--targets_list", test_data("hs_targets.interval_list"), "--baits_list",
      test_data("hs_targets.interval_list"), "@OUT"},
     {},
     Oracle::COLUMNS,
     {{"", "", "TOTAL_READS", Oracle::RESTORED},
      {"", "", "PF_UQ_READS_ALIGNED", Oracle::RESTORED},
      {"", "", "ON_TARGET_BASES", Oracle::WITHOUT},
      {"", "", "MEAN_TARGET_COVERAGE", Oracle::WITHOUT}}},
};

INSTANTIATE_TEST_SUITE_P(Algorithms, ReadsWithoutBasesPeer, testing::ValuesIn(base_loss_cases),
                         [](const testing::TestParamInfo<BaseLossCase>& info) { return std::string(info.param.name); });
}  // namespace
