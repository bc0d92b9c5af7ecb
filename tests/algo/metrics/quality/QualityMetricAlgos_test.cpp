// MeanQualityByCycle, QualDistribution and InsertSizeMetricAlgo through the
// real binary: their messages, their files on a small fixture, output
// independent of threads and pieces, and Picard's MeanQualityByCycle,
// QualityScoreDistribution and CollectInsertSizeMetrics as oracles on the
// shared samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/PicardMarked.h"
#include "support/TestSupport.h"

namespace {
const std::string reference = test_data("ref_slice.fa");
const std::string edges = test_data("metric_edges.bam");
const char* const algorithms[] = {"MeanQualityByCycle", "QualDistribution", "InsertSizeMetricAlgo"};

// The driver words, then one group per (algorithm, group words).
ProcessResult run_korvinta(std::vector<std::string> args,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
    for (const auto& [algo, words] : groups) {
        args.push_back("--algo");
        args.push_back(algo);
        args.insert(args.end(), words.begin(), words.end());
    }
    return run_process(KORVINTA_BINARY, args);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// The lines of a file with every field that reads as not-a-number made
// "NaN", however printf spelled it.
std::string with_nan_spelled(const std::string& text) {
    std::string out;
    for (const std::string& line : split(text, '\n')) {
        std::vector<std::string> fields = split(line, '\t');
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i) out += '\t';
            out += !fields[i].empty() && std::isnan(std::strtod(fields[i].c_str(), nullptr)) ? "NaN" : fields[i];
        }
        if (!line.empty() && line.back() == '\t') out += '\t';
        out += '\n';
    }
    return out;
}
}  // namespace

TEST(QualityMetricAlgosRun, Messages) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::vector<std::string> both = {"-r", reference, "-i", edges};
    const std::string full = full_device(dir, "full.txt");
    for (const std::string name : algorithms) {
        const struct {
            std::vector<std::string> driver;
            std::vector<std::string> group;
            std::string message;
        } cases[] = {
            // No options: "--nope" is an argument, the output another.
            {both, {"--nope", out}, name + ": extra argument after output\n"},
            {both, {}, name + ": missing output file\n"},
            {both, {out, out}, name + ": extra argument after output\n"},
            {{"-i", edges}, {out}, name + ": missing reference\n"},
            {{}, {out}, name + ": missing reference and bam input\n"},
            {{"-r", reference}, {out}, name + ": missing bam input\n"},
            {both, {dir.file("none/out.txt")},
             "Cannot write " + dir.file("none/out.txt") + " for " + name + " output: folder " + dir.file("none") +
                 ": No such file or directory\n"},
            {both, {full}, "Failed to write to " + full + ": No space left on device\n"},
        };
        for (const auto& c : cases) {
            if (c.group == std::vector<std::string>{""}) continue;  // no device nodes here
            ProcessResult r = run_korvinta(c.driver, {{name, c.group}});
            EXPECT_EQ(r.status, 1) << c.message;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
        }
    }
}

// The fixture's reads all carry quality 40: unpaired and first reads of up
// to 100 bases, two second-of-pair reads of 100, two unplaced reads of 20
// (one all 'N'), and a read running 50 bases past the contig end ('N'
// there); one pair of 300 in FR orientation, whose deviation is 0 / 0.
TEST(QualityMetricAlgosRun, FilesOnTheFixture) {
    TempDir dir;
    std::string cycles = "CYCLE\tMEAN_QUALITY\t\n";
    for (int cycle = 1; cycle <= 200; ++cycle) cycles += std::to_string(cycle) + "\t40.000000\t\n";
    const std::string expected[] = {
        cycles + "\n\n\n",
        "QUALITY\tCOUNT_OF_Q\t\n40\t770\t\n\n\n\n",
        "MEDIAN_INSERT_SIZE\tMEDIAN_ABSOLUTE_DEVIATION\tMIN_INSERT_SIZE\tMAX_INSERT_SIZE\tMEAN_INSERT_SIZE\t"
        "STANDARD_DEVIATION\tREAD_PAIRS\tPAIR_ORIENTATION\tWIDTH_OF_10_PERCENT\tWIDTH_OF_20_PERCENT\tWIDTH_OF_30_PERCENT\t"
        "WIDTH_OF_40_PERCENT\tWIDTH_OF_50_PERCENT\tWIDTH_OF_60_PERCENT\tWIDTH_OF_70_PERCENT\tWIDTH_OF_80_PERCENT\t"
        "WIDTH_OF_90_PERCENT\tWIDTH_OF_99_PERCENT\n"
        "300.000000\t0.000000\t300\t300\t300.000000\tNaN\t1\tFR\t1\t1\t1\t1\t1\t1\t1\t1\t1\t1\n\n"
        "insert_size\tAll_Reads.fr_count\n300\t1\n\n",
    };
    std::string first[3];
    for (const std::vector<std::string>& variant : std::vector<std::vector<std::string>>{
             {}, {"-t", "3", "--shard_param", "1000/100"}, {"-t", "8", "--shard_param", "3000/300"}}) {
        SCOPED_TRACE(testing::PrintToString(variant));
        std::vector<std::string> driver = {"-r", reference, "-i", edges};
        driver.insert(driver.end(), variant.begin(), variant.end());
        ProcessResult r = run_korvinta(driver, {{algorithms[0], {dir.file("0.txt")}},
                                                {algorithms[1], {dir.file("1.txt")}},
                                                {algorithms[2], {dir.file("2.txt")}}});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < 3; ++i) {
            const std::string text = read_file(dir.file(std::to_string(i) + ".txt"));
            EXPECT_EQ(with_nan_spelled(text), expected[i]) << algorithms[i];
            if (first[i].empty()) first[i] = text;
            EXPECT_TRUE(text == first[i]) << algorithms[i];
        }
    }
}

// A run without reads: the titles and the empty tables.
TEST(QualityMetricAlgosRun, NoReads) {
    TempDir dir;
    ProcessResult r = run_korvinta({"-r", reference, "-i", edges, "--interval", "chr20:10001-10100"},
                                   {{algorithms[0], {dir.file("0.txt")}},
                                    {algorithms[1], {dir.file("1.txt")}},
                                    {algorithms[2], {dir.file("2.txt")}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("0.txt")), "CYCLE\tMEAN_QUALITY\t\n\n\n\n");
    EXPECT_EQ(read_file(dir.file("1.txt")), "QUALITY\tCOUNT_OF_Q\t\n\n\n\n");
    const std::string is = read_file(dir.file("2.txt"));
    EXPECT_EQ(is.substr(is.find('\n')), "\n\ninsert_size\n\n");
}

// The same bytes whatever the threads and the pieces.
TEST(QualityMetricAlgosSlow, SameOutputWhateverThreadsAndPieces) {
    const std::string sample = shared_data("sample.bam");
    if (sample.empty()) return;
    const std::string ref = shared_data("ref.fa");
    TempDir dir;
    std::string first[3];
    for (const std::vector<std::string>& variant :
         std::vector<std::vector<std::string>>{{"-t", "1"}, {"-t", "8"}, {"-t", "8", "--shard_param", "1000000/1000"},
                                              {"-t", "8", "--shard_param", "50000/1000"}, {"-t", "8", "--shard_param", "10000/1000"}}) {
        std::vector<std::string> driver = {"-r", ref, "-i", sample};
        driver.insert(driver.end(), variant.begin(), variant.end());
        ProcessResult r = run_korvinta(driver, {{algorithms[0], {dir.file("0.txt")}},
                                                {algorithms[1], {dir.file("1.txt")}},
                                                {algorithms[2], {dir.file("2.txt")}}});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int i = 0; i < 3; ++i) {
            const std::string text = read_file(dir.file(std::to_string(i) + ".txt"));
            if (first[i].empty()) first[i] = text;
            EXPECT_TRUE(text == first[i]) << algorithms[i] << " " << testing::PrintToString(variant);
        }
    }
}

namespace {
// The rows of the first table whose title starts with title, title first,
// as fields (a trailing tab adds no field); up to the empty line.
std::vector<std::vector<std::string>> table_of(const std::string& text, const std::string& title) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : split(text, '\n')) {
        if (rows.empty() && line.rfind(title, 0) != 0) continue;
        if (line.empty()) break;
        rows.push_back(split(line, '\t'));
    }
    return rows;
}

// Picard prints at most six decimals and no trailing zeros.
std::string as_picard_prints(const std::string& ours) {
    if (ours.find('.') == std::string::npos) return ours;
    std::string text = ours;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Picard's table as it prints it, ours in Picard's spelling of numbers.
std::vector<std::vector<std::string>> in_picard_spelling(std::vector<std::vector<std::string>> rows) {
    for (size_t r = 1; r < rows.size(); ++r)
        for (std::string& field : rows[r]) field = as_picard_prints(field);
    return rows;
}

// Picard draws a chart with R after writing its table and refuses to start
// without Rscript; the charts are not compared, so a do-nothing Rscript on
// the search path lets it write the tables.
ProcessResult run_picard(const TempDir& dir, const std::vector<std::string>& args) {
    const std::string bin = dir.file("fake-r");
    std::filesystem::create_directories(bin);
    write_file(bin + "/Rscript", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin + "/Rscript", std::filesystem::perms::owner_all);
    std::vector<std::string> env_args = {"PATH=" + bin + ":" + std::getenv("PATH"), find_program("PicardCommandLine")};
    env_args.insert(env_args.end(), args.begin(), args.end());
    return run_process("/usr/bin/env", env_args);
}

// PAIR_ORIENTATION to column to value, of table 0 of an insert-size file.
std::map<std::string, std::map<std::string, std::string>> insert_size_rows(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> out;
    const auto rows = table_of(text, "MEDIAN_INSERT_SIZE\t");
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> columns;
        for (size_t i = 0; i < rows[0].size() && i < rows[r].size(); ++i) columns[rows[0][i]] = rows[r][i];
        out[columns["PAIR_ORIENTATION"]] = columns;
    }
    return out;
}
}  // namespace

// Mean quality by cycle and the quality distribution against Picard on
// passing-filter reads, no-calls left out: the same rows to the printed
// digits.
TEST(QualityMetricAlgosSlow, QualityTablesAgreeWithPicard) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    for (const char* name : {"sample.bam", "tumor.bam"}) {
        SCOPED_TRACE(name);
        const std::string bam = shared_data(name);
        if (bam.empty()) return;
        TempDir dir;
        ProcessResult ours = run_korvinta({"-r", ref, "-i", bam, "-t", "4"},
                                          {{algorithms[0], {dir.file("mq.txt")}}, {algorithms[1], {dir.file("qd.txt")}}});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProcessResult mq = run_picard(dir, {"MeanQualityByCycle", "I=" + bam, "O=" + dir.file("p_mq.txt"),
                                            "CHART=" + dir.file("p_mq.pdf"), "PF_READS_ONLY=true"});
        ASSERT_EQ(mq.status, 0) << mq.err;
        ProcessResult qd = run_picard(dir, {"QualityScoreDistribution", "I=" + bam, "O=" + dir.file("p_qd.txt"),
                                            "CHART=" + dir.file("p_qd.pdf"), "PF_READS_ONLY=true", "INCLUDE_NO_CALLS=false"});
        ASSERT_EQ(qd.status, 0) << qd.err;
        const auto ourCycles = in_picard_spelling(table_of(read_file(dir.file("mq.txt")), "CYCLE\t"));
        EXPECT_GT(ourCycles.size(), 100u);
        EXPECT_EQ(ourCycles, table_of(read_file(dir.file("p_mq.txt")), "CYCLE\t"));
        const auto ourQualities = table_of(read_file(dir.file("qd.txt")), "QUALITY\t");
        EXPECT_GT(ourQualities.size(), 2u);
        EXPECT_EQ(ourQualities, table_of(read_file(dir.file("p_qd.txt")), "QUALITY\t"));
    }
}

// Insert-size statistics against Picard with its 5 % and 10-deviation
// settings: every column of ours by name per orientation, to the printed
// digits, and the histogram row by row; also on a copy with duplicates
// flagged, which both leave out.
TEST(QualityMetricAlgosSlow, InsertSizesAgreeWithPicard) {
    const std::string ref = shared_data("ref.fa");
    if (ref.empty()) return;
    TempDir dir;
    std::vector<std::string> inputs;
    for (const char* name : {"sample.bam", "tumor.bam"}) {
        const std::string bam = shared_data(name);
        if (bam.empty()) return;
        inputs.push_back(bam);
    }
    inputs.push_back(picard_marked_duplicates(inputs[0]).bam);
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& bam : inputs) {
        SCOPED_TRACE(bam);
        ProcessResult ours = run_korvinta({"-r", ref, "-i", bam, "-t", "4"}, {{algorithms[2], {dir.file("is.txt")}}});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProcessResult peer = run_picard(dir, {"CollectInsertSizeMetrics", "I=" + bam, "O=" + dir.file("p_is.txt"),
                                              "H=" + dir.file("p_is.pdf"), "MINIMUM_PCT=0.05", "DEVIATIONS=10"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        const std::string text = read_file(dir.file("is.txt")), peerText = read_file(dir.file("p_is.txt"));
        auto mine = insert_size_rows(text), theirs = insert_size_rows(peerText);
        ASSERT_FALSE(mine.empty());
        ASSERT_EQ(mine.size(), theirs.size());
        for (const auto& [orientation, columns] : mine) {
            EXPECT_EQ(columns.size(), 18u);
            for (const auto& [column, value] : columns)
                EXPECT_EQ(as_picard_prints(value), theirs[orientation][column]) << orientation << " " << column;
        }
        EXPECT_EQ(table_of(text, "insert_size"), table_of(peerText, "insert_size"));
        if (bam == inputs[0]) {
            // The figures Picard 2.27.5 gave for the shared sample.
            const std::vector<std::pair<std::string, std::string>> figures = {
                {"MEDIAN_INSERT_SIZE", "399"}, {"MEDIAN_ABSOLUTE_DEVIATION", "68"}, {"MIN_INSERT_SIZE", "49"},
                {"MEAN_INSERT_SIZE", "397.947116"}, {"STANDARD_DEVIATION", "102.214215"}, {"READ_PAIRS", "83352"},
                {"WIDTH_OF_10_PERCENT", "27"}, {"WIDTH_OF_50_PERCENT", "137"}, {"WIDTH_OF_99_PERCENT", "571"}};
            for (const auto& [column, value] : figures) EXPECT_EQ(as_picard_prints(mine["FR"][column]), value) << column;
        }
    }
}

namespace {
// "ORIENTATION READ_PAIRS STANDARD_DEVIATION;" per row of table 0, a
// not-a-number of ours spelled "NaN".
std::string insert_size_summary(const std::string& text) {
    std::string out;
    for (const auto& [orientation, columns] : insert_size_rows(text)) {
        const std::string& sd = columns.at("STANDARD_DEVIATION");
        const bool nan = sd.find("nan") != std::string::npos;
        out += orientation + " " + columns.at("READ_PAIRS") + " " + (nan ? "NaN" : as_picard_prints(sd)) + ";";
    }
    return out;
}
}  // namespace

// Where Picard's insert sizes differ from ours, on pairs made for it: a
// reverse read whose forward mate starts on its last base is FR here (the
// mate's start lies before the read's end) and RF for Picard, which compares
// the two 5' ends; one pair's deviation is 0 / 0, which we print as printf
// does and Picard as "?". Both count QC-failed pairs.
TEST(QualityMetricAlgosSlow, InsertSizeDifferencesWithPicard) {
    const std::string samtools = find_program("samtools");
    auto read = [](const std::string& name, int flag, int pos, int mate, int tlen) {
        return name + "\t" + std::to_string(flag) + "\tchr17\t" + std::to_string(pos) + "\t60\t50M\t=\t" + std::to_string(mate) +
               "\t" + std::to_string(tlen) + "\t" + std::string(50, 'A') + "\t" + std::string(50, 'I') + "\tRG:Z:c\n";
    };
    const std::string fr = read("fr", 99, 1100, 1300, 250) + read("fr", 147, 1300, 1100, -250);
    const struct {
        const char* name;
        std::string records;
        std::string ours, theirs;
    } cases[] = {
        {"mate on the reverse read's last base", fr + read("edge", 99, 1549, 1500, -50) + read("edge", 147, 1500, 1549, 50),
         "FR 2 141.421356;", "FR 1 ?;RF 1 ?;"},
        {"one pair", fr, "FR 1 NaN;", "FR 1 ?;"},
        {"QC-failed pair", fr + read("qc", 99 | 0x200, 1200, 1400, 250) + read("qc", 147 | 0x200, 1400, 1200, -250), "FR 2 0;",
         "FR 2 0;"},
    };
    TempDir dir;
    const std::string ref = dir.file("ref.fa");
    write_file(ref, read_file(reference));
    write_file(ref + ".fai", read_file(reference + ".fai"));
    ASSERT_EQ(run_process(samtools, {"dict", "-o", dir.file("ref.dict"), ref}).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file("in.sam"), "@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chr17\tLN:15000\n@SQ\tSN:chr20\tLN:15000\n"
                                       "@RG\tID:c\tSM:c\n" + c.records);
        const std::string bam = dir.file("in.bam");
        ASSERT_EQ(run_process(samtools, {"sort", "-o", bam, dir.file("in.sam")}).status, 0);
        ASSERT_EQ(run_process(samtools, {"index", bam}).status, 0);
        ProcessResult ours = run_korvinta({"-r", ref, "-i", bam}, {{algorithms[2], {dir.file("ours.txt")}}});
        ASSERT_EQ(ours.status, 0) << ours.err;
        ProcessResult peer = run_picard(dir, {"CollectInsertSizeMetrics", "I=" + bam, "O=" + dir.file("picard.txt"),
                                              "H=" + dir.file("picard.pdf"), "MINIMUM_PCT=0.05", "DEVIATIONS=10"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(insert_size_summary(read_file(dir.file("ours.txt"))), c.ours);
        EXPECT_EQ(insert_size_summary(read_file(dir.file("picard.txt"))), c.theirs);
    }
}
