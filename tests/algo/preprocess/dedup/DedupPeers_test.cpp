// The marking run against Picard MarkDuplicates and samtools markdup on the
// shared samples, and its invariants over threads, pieces, shards and
// removal; the fixture's flags read back by samtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/preprocess/dedup/DedupRuns.h"
#include "support/MarkedDuplicates.h"
#include "support/PicardMarked.h"
#include "support/TestSupport.h"

namespace {
std::string shell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult r = run_process("/bin/sh", all);
    EXPECT_EQ(r.status, 0) << script << "\n" << r.err;
    return r.out;
}

// FLAG, RNAME, POS, CIGAR and PNEXT of every flagged read, sorted.
std::string flagged_keys(const std::string& bam) {
    return shell("samtools view -f 0x400 \"$1\" | cut -f2,3,4,6,8 | LC_ALL=C sort", {bam});
}

std::set<std::string> flagged_names(const std::string& bam) {
    std::set<std::string> names;
    std::istringstream in(shell("samtools view -f 0x400 -F 0x900 \"$1\" | cut -f1", {bam}));
    for (std::string line; std::getline(in, line);) names.insert(line);
    return names;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

// The table rows by library and column name, and the 100 histogram
// values; Picard's file and ours alike.
struct Metrics {
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::vector<double> histogram;
};

Metrics read_metrics(const std::string& path) {
    Metrics m;
    std::istringstream in(read_file(path));
    std::vector<std::string> columns;
    bool in_histogram = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LIBRARY\t", 0) == 0) {
            columns = split(line);
        } else if (line.rfind("BIN\t", 0) == 0) {
            in_histogram = true;
            columns.clear();
        } else if (line.empty() || line[0] == '#') {
            columns.clear();
        } else if (in_histogram) {
            m.histogram.push_back(std::stod(split(line).at(1)));
        } else if (!columns.empty()) {
            const std::vector<std::string> values = split(line);
            for (size_t i = 1; i < values.size() && i < columns.size(); ++i) m.rows[values[0]][columns[i]] = values[i];
        }
    }
    return m;
}

struct Template {
    std::string group;  // the mapped primary reads' strand, contig, start and CIGAR
    int score = 0;
    int reads = 0;
    size_t order = 0;  // of the first read in the file
};

// Per name, the exact-copy group of its pair and its summed score.
std::map<std::string, Template> templates_of(const std::string& bam) {
    std::map<std::string, std::vector<std::string>> ends;
    std::map<std::string, Template> templates;
    std::istringstream in(shell("samtools view -F 0x904 \"$1\" | cut -f1,2,3,4,6,11", {bam}));
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = split(line);
        Template& t = templates[f[0]];
        if (t.reads == 0) t.order = templates.size();
        ends[f[0]].push_back(std::to_string(std::stoi(f[1]) & 0x10) + ":" + f[2] + ":" + f[3] + ":" + f[4]);
        ++t.reads;
        for (char q : f[5])
            if (q - 33 > 14) t.score += q - 33;
    }
    for (auto& [name, list] : ends) {
        std::sort(list.begin(), list.end());
        for (const std::string& e : list) templates[name].group += e + " ";
    }
    return templates;
}

// Every name flagged by only one of the two tools lies in a group of exact
// copies whose unflagged member scores the same in both: a tie, which we
// break by the smaller name for pairs and by the earlier read for single
// reads, and Picard its own way. Returns the names that are not such ties.
std::vector<std::string> unexplained_name_differences(const std::string& input, const std::set<std::string>& ours,
                                                      const std::set<std::string>& picard) {
    const std::map<std::string, Template> templates = templates_of(input);
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [name, t] : templates) groups[t.group].push_back(name);
    std::vector<std::string> differing, unexplained;
    std::set_symmetric_difference(ours.begin(), ours.end(), picard.begin(), picard.end(),
                                  std::back_inserter(differing));
    for (const std::string& name : differing) {
        const std::vector<std::string>& group = groups[templates.at(name).group];
        std::string kept_ours, kept_picard;
        for (const std::string& member : group) {
            if (!ours.count(member)) kept_ours = member;
            if (!picard.count(member)) kept_picard = member;
        }
        int best = 0;
        for (const std::string& member : group) best = std::max(best, templates.at(member).score);
        const bool pairs = templates.at(name).reads == 2;
        std::string first_best;
        auto before = [&](const std::string& x, const std::string& y) {
            return pairs ? x < y : templates.at(x).order < templates.at(y).order;
        };
        for (const std::string& member : group)
            if (templates.at(member).score == best && (first_best.empty() || before(member, first_best)))
                first_best = member;
        const bool tie = group.size() >= 2 && !kept_ours.empty() && !kept_picard.empty() &&
                         templates.at(kept_ours).score == templates.at(kept_picard).score && kept_ours == first_best;
        if (!tie) unexplained.push_back(name);
    }
    return unexplained;
}

void compare_with_picard(const std::string& sample, size_t libraries) {
    const std::string reference = shared_data("ref.fa");
    if (reference.empty()) return;
    // Both markings are made once per build for every test that takes them.
    const MarkedReads ours = marked_duplicates(reference, sample);
    const PicardMarked picard = picard_marked_duplicates(sample);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_EQ(flagged_keys(ours.bam), flagged_keys(picard.bam));
    EXPECT_EQ(unexplained_name_differences(sample, flagged_names(ours.bam), flagged_names(picard.bam)),
              std::vector<std::string>());

    const Metrics mine = read_metrics(ours.metrics), theirs = read_metrics(picard.metrics);
    ASSERT_EQ(mine.rows.size(), libraries);
    for (const auto& [library, row] : mine.rows) {
        for (const char* column : {"UNPAIRED_READS_EXAMINED", "READ_PAIRS_EXAMINED", "UNMAPPED_READS",
                                   "UNPAIRED_READ_DUPLICATES", "READ_PAIR_DUPLICATES", "READ_PAIR_OPTICAL_DUPLICATES",
                                   "PERCENT_DUPLICATION"})
            EXPECT_EQ(row.at(column), theirs.rows.at(library).at(column)) << library << " " << column;
        // Our size is the estimate rounded to the nearest pair, Picard's
        // truncated.
        EXPECT_NEAR(std::stod(row.at("ESTIMATED_LIBRARY_SIZE")),
                    std::stod(theirs.rows.at(library).at("ESTIMATED_LIBRARY_SIZE")), 1.0)
            << library;
    }
    if (libraries == 1) {
        ASSERT_EQ(mine.histogram.size(), 100u);
        ASSERT_GE(theirs.histogram.size(), 100u);
        for (size_t i = 0; i < 100; ++i) EXPECT_NEAR(mine.histogram[i], theirs.histogram[i], 1e-4) << i + 1;
    }
}

std::string records(const std::string& bam) { return shell("samtools view \"$1\"", {bam}); }
}  // namespace

// The fixture's duplicates as samtools reads them: the flag that came with
// k1 stays; removal leaves out exactly the reads found.
TEST(DedupPeer, FlagsOfTheFixture) {
    const std::string reference = examples_folder() + "/ref.fa";
    const std::string fixture = test_data("dedup.bam");
    TempDir dir;
    ASSERT_EQ(score_and_mark(reference, fixture, dir.file("s.vcf"), {dir.file("o.bam")}).status, 0);
    EXPECT_EQ(shell("samtools view -f 0x400 \"$1\" | cut -f1,2,3 | LC_ALL=C sort", {dir.file("o.bam")}),
              "f2\t1089\tchr17\nf2\t1169\tchr20\nk1\t1123\tchr17\nk1\t1171\tchr17\n"
              "o:1:1:5:1050:1050\t1123\tchr17\no:1:1:5:1050:1050\t1171\tchr17\n"
              "o:1:1:5:3000:3000\t1123\tchr17\no:1:1:5:3000:3000\t1171\tchr17\n"
              "s1\t1024\tchr17\nt2\t1123\tchr17\nt2\t1171\tchr17\nv1\t1123\tchr17\nv1\t1171\tchr17\n");
    const ProcessResult removed = run_dedup({"-r", reference, "-i", fixture},
                                            {"--score_info", dir.file("s.vcf"), "--rmdup", dir.file("r.bam")});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(shell("samtools view \"$1\" | cut -f1,2 | LC_ALL=C sort | uniq -c | wc -l", {dir.file("r.bam")}),
              "15\n");
    EXPECT_EQ(shell("samtools view -c \"$1\"", {dir.file("r.bam")}), "15\n");
}

TEST(DedupSlow, SampleAgainstPicard) { compare_with_picard(shared_data("sample.bam"), 1); }
TEST(DedupSlow, TwoLibrariesAgainstPicard) { compare_with_picard(shared_data("tumor.bam"), 2); }

// samtools markdup flags the same reads as the marking the other tests
// share, after its own preparation.
TEST(DedupSlow, SampleAgainstSamtoolsMarkdup) {
    const std::string sample = shared_data("sample.bam");
    if (sample.empty()) return;
    TempDir dir;
    const MarkedReads ours = marked_duplicates(shared_data("ref.fa"), sample);
    ASSERT_FALSE(HasFatalFailure());
    const std::string log = dir.file("st.txt");
    shell("samtools collate -@8 -O -u \"$1\" | samtools fixmate -@8 -m -u - - | samtools sort -@8 -u - | "
          "samtools markdup -@8 -d 100 -s -f \"$3\" - \"$2\" 2>/dev/null",
          {sample, dir.file("st.bam"), log});
    EXPECT_EQ(flagged_keys(ours.bam), flagged_keys(dir.file("st.bam")));
    EXPECT_NE(read_file(log).find("ESTIMATED_LIBRARY_SIZE: 659400"), std::string::npos);
}

// One run, whatever the threads, the piece length, the score format and
// the sharding; removal is the flagged output without the flagged reads.
// At 8 threads: the marking the other tests share, scored at 8 threads too.
TEST(DedupSlow, SameOutputWhateverTheRun) {
    const std::string sample = shared_data("sample.bam"), reference = shared_data("ref.fa");
    if (sample.empty()) return;
    TempDir dir;
    const std::string score = dir.file("s.vcf.gz");
    ASSERT_EQ(score_and_mark(reference, sample, score, {"--metrics", dir.file("m1"), dir.file("o1.bam")}, "1").status,
              0);
    const std::string base_records = records(dir.file("o1.bam")), base_metrics = read_file(dir.file("m1"));
    auto run = [&](std::vector<std::string> driver, std::vector<std::string> algo) {
        driver.insert(driver.begin(), {"-r", reference, "-i", sample});
        algo.insert(algo.begin(), {"--score_info", score});
        const ProcessResult r = run_dedup(driver, algo);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    const MarkedReads eight = marked_duplicates(reference, sample);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(records(eight.bam), base_records);
    EXPECT_EQ(read_file(eight.metrics), base_metrics);
    for (const char* shard_param : {"1000000/1000", "50000/1000", "10000/1000"}) {
        run({"-t", "4", "--shard_param", shard_param}, {"--metrics", dir.file("mp"), dir.file("op.bam")});
        EXPECT_EQ(records(dir.file("op.bam")), base_records) << shard_param;
        EXPECT_EQ(read_file(dir.file("mp")), base_metrics) << shard_param;
    }
    std::vector<std::string> parts, bams;
    for (const char* shard : {"chr17", "chr20:1-350000", "chr20:350001-700000,NO_COOR:"}) {
        parts.push_back(dir.file("part" + std::to_string(parts.size())));
        bams.push_back(parts.back() + ".bam");
        run({"-t", "4", "--shard", shard}, {"--metrics", parts.back(), bams.back()});
    }
    std::vector<std::string> merge = {"--merge", dir.file("merged")};
    merge.insert(merge.end(), parts.begin(), parts.end());
    ASSERT_EQ(run_dedup({}, merge).status, 0);
    EXPECT_EQ(read_file(dir.file("merged")), base_metrics);
    EXPECT_EQ(shell("samtools cat \"$1\" \"$2\" \"$3\" | samtools view", bams), base_records);
    run({"-t", "4"}, {"--rmdup", dir.file("r.bam")});
    EXPECT_EQ(records(dir.file("r.bam")), shell("samtools view -F 0x400 \"$1\"", {dir.file("o1.bam")}));
    // Both score formats give the same reads and metrics.
    ASSERT_EQ(score_and_mark(reference, sample, dir.file("s.tab"), {"--metrics", dir.file("mt"), dir.file("ot.bam")},
                             "4")
                  .status,
              0);
    EXPECT_EQ(records(dir.file("ot.bam")), base_records);
    EXPECT_EQ(read_file(dir.file("mt")), base_metrics);
}

// With intervals every read is written once, as ReadWriter writes it: the
// reads from the gap before an interval that reach into it, none that lies
// wholly in a gap. A read-ahead longer than the step changes nothing.
TEST(DedupPeer, IntervalsAndLongReadAhead) {
    const std::string reference = examples_folder() + "/ref.fa";
    const std::string fixture = test_data("dedup.bam");
    TempDir dir;
    const std::string score = dir.file("s.vcf");
    ASSERT_EQ(run_score_info({"-r", reference, "-i", fixture}, {score}).status, 0);
    const std::string bed = dir.file("t.bed");
    write_file(bed, "chr17\t1019\t1210\nchr17\t2029\t2300\n");
    const std::vector<std::string> driver = {"-r", reference, "-i", fixture, "--interval", bed};
    std::vector<std::string> writer = driver;
    writer.insert(writer.end(), {"--algo", "ReadWriter", dir.file("w.bam")});
    ASSERT_EQ(run_process(KORVINTA_BINARY, writer).status, 0);
    const std::string names = "samtools view \"$1\" | cut -f1,3,4,6";
    const std::string expected = shell(names, {dir.file("w.bam")});
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 18);
    for (const char* readahead : {"600", "1500"}) {
        const ProcessResult r =
            run_dedup(driver, {"--score_info", score, "--readahead", readahead, dir.file("d.bam")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(shell(names, {dir.file("d.bam")}), expected) << readahead;
        EXPECT_EQ(shell("samtools view -c -f 0x400 \"$1\"", {dir.file("d.bam")}), "9\n") << readahead;
    }
}

// A "vcf" score file whose .idx names a contig wrongly would hide that
// contig's records from every look-up: the marking run refuses it, naming
// the index. The same file with CRLF line ends, compressed by bgzip and
// indexed by tabix, marks exactly as the intact one.
TEST(DedupPeer, DamagedIndexAndCrLfScoreFiles) {
    const std::string reference = examples_folder() + "/ref.fa";
    const std::string fixture = test_data("dedup.bam");
    TempDir dir;
    const std::string score = dir.file("s.vcf");
    ASSERT_EQ(run_score_info({"-r", reference, "-i", fixture}, {"--score_info_reduce", "0", score}).status, 0);
    const ProcessResult intact = run_dedup({"-r", reference, "-i", fixture},
                                           {"--score_info", score, "--metrics", dir.file("m.txt"), dir.file("o.bam")});
    ASSERT_EQ(intact.status, 0) << intact.err;

    const std::string damaged = dir.file("d.vcf");
    shell("cp -p \"$1\" \"$2\" && cp -p \"$1.idx\" \"$2.idx\"", {score, damaged});
    std::string index = read_file(damaged + ".idx");
    const size_t at = index.rfind(std::string("chr20", 6));
    ASSERT_NE(at, std::string::npos);
    index[at + 4] = 'X';
    write_file(damaged + ".idx", index);
    shell("touch -r \"$1\" \"$2\"", {score, damaged});
    const ProcessResult refused =
        run_dedup({"-r", reference, "-i", fixture}, {"--score_info", damaged, dir.file("d.bam")});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("Corrupted index file " + damaged + ".idx: contig chr2X is not in the header of " +
                               damaged + "\n"),
              std::string::npos)
        << refused.err;

    const std::string crlf = dir.file("c.vcf");
    shell("sed 's/$/\\r/' \"$1\" > \"$2\" && bgzip \"$2\" && tabix -p vcf \"$2.gz\"", {score, crlf});
    const ProcessResult marked =
        run_dedup({"-r", reference, "-i", fixture},
                  {"--score_info", crlf + ".gz", "--metrics", dir.file("c.txt"), dir.file("c.bam")});
    ASSERT_EQ(marked.status, 0) << marked.err;
    EXPECT_NE(marked.err.find("\nin_score_map 8\n"), std::string::npos) << marked.err;
    const std::string rows = "grep -v '^#' \"$1\"";
    EXPECT_EQ(shell(rows, {dir.file("c.txt")}), shell(rows, {dir.file("m.txt")}));
    EXPECT_EQ(records(dir.file("c.bam")), records(dir.file("o.bam")));
}
