// The hybrid-selection metric read by read on a made design, its library
// size and penalty searches, its merge; HsMetricAlgo's messages through the
// real binary; samtools and Picard's CollectHsMetrics as oracles.
#include "algo/metrics/hsmetric/HsMetric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/metrics/hsmetric/BaitSet.h"
#include "readdata/RecordBuilder.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/BAMRead.h"
#include "support/PicardMarked.h"
#include "support/TestSupport.h"

namespace {
// A design on one contig chr1 of 2000 bases, all 'A' but [1000, 1100) 'C':
// targets and baits as 1-based closed interval-list lines.
struct Design {
    // Declared before the builder, so it is destroyed after it: the files written by the
    // constructor stay on disk for as long as the builder lives.
    TempDir dir;
    std::unique_ptr<HsMetricBuilder> builder;

    // Interval lines are 1-based and closed while reads use 0-based positions, so "1001\t1100" is
    // [1000, 1100), exactly the 'C' stretch. Each entry carries only start and end; load() adds
    // the contig, the strand and a name.
    Design(const std::vector<std::string>& targetLines, const std::vector<std::string>& baitLines) {
        std::string bases = std::string(1000, 'A') + std::string(100, 'C') + std::string(900, 'A');
        write_file(dir.file("ref.fa"), ">chr1\n" + bases + "\n");
        // The index is written by hand and must match the FASTA byte for byte: 2000 bases, the
        // first at offset 6 because ">chr1\n" takes six bytes, all on one line of 2000 bases or
        // 2001 bytes with its newline. Change the sequence length or the header and these numbers
        // have to change too.
        write_file(dir.file("ref.fa.fai"), "chr1\t2000\t6\t2000\t2001\n");
        FastaReference ref(dir.file("ref.fa").c_str());
        std::vector<Contig> contigs;
        std::map<std::string, int> numbers;
        ref.getContigs(contigs, numbers);
        IntervalList targets = load("targets.interval_list", targetLines);
        IntervalList baits = load("baits.interval_list", baitLines);
        // The bait set reads both lists, so it has to be built before the next statement moves
        // them away. The path has a dot in its folder and no extension on its last part; ReadRules
        // expects BAIT_SET to be "kit", so the name must come from the last part alone.
        auto baitSet = std::make_unique<BaitSet>(dir.file("data.v2/kit"), baits, targets, ref, contigs);
        builder = std::make_unique<HsMetricBuilder>(std::move(targets), std::move(baits), std::move(baitSet), contigs);
    }

    // Wraps the lines in a header whose contig name and length agree with ref.fa. The check inside
    // is EXPECT because a fatal ASSERT does not compile in a function that returns a value; after
    // a failure the list is still returned and the test goes on.
    IntervalList load(const std::string& name, const std::vector<std::string>& lines) {
        std::string text = "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\n";
        for (const std::string& line : lines) text += "chr1\t" + line + "\t+\tx\n";
        write_file(dir.file(name), text);
        IntervalList list;
        EXPECT_TRUE(list.load(dir.file(name)));
        return list;
    }
};

// A single mapped read by default, with a 0-based start. Mate fields are filled in only when the
// paired bit 0x1 is set, and they put the mate on the same contig 100 bases further on.
RecordSpec read(int32_t pos, const char* cigar = "10M", uint16_t flag = 0, uint8_t mapq = 60) {
    RecordSpec s;
    s.flag = flag;
    s.pos = pos;
    s.cigar = cigar;
    s.mapq = mapq;
    if (flag & 0x1) {
        s.mtid = 0;
        s.mpos = pos + 100;
    }
    return s;
}

// Runs a fresh metric through its whole life: created by the builder, fed the reads in the given
// order, finalized once. The cast back to HsMetric lets tests reach its counters, depths and
// merge() directly.
std::unique_ptr<HsMetric> handled(const Design& design, const std::vector<RecordSpec>& reads) {
    std::unique_ptr<ReadMetrics> made = design.builder->create();
    std::unique_ptr<HsMetric> metric(dynamic_cast<HsMetric*>(made.release()));
    for (const RecordSpec& spec : reads) {
        // The view is built on the record's address, so the record is a named local that lives as
        // long as the view does.
        BamRecord record = make_record(spec);
        BAMRead view(&record, nullptr, false);
        metric->handleRead(view, "", 0);
    }
    metric->finalize();
    return metric;
}

// Pairs the titles of the first table with its first row. The loop ends at the shorter of the two,
// so a missing value drops its column from the map instead of shifting the others; at() throws
// when there is no table or no row.
std::map<std::string, std::string> columns(const ReadMetrics& metric) {
    std::vector<std::string> titles;
    std::vector<std::vector<std::string>> lines;
    metric.getTitles(titles);
    metric.getLines(lines);
    std::map<std::string, std::string> out;
    std::istringstream names(titles.at(0)), values(lines.at(0).at(0));
    for (std::string name, value; std::getline(names, name, '\t') && std::getline(values, value, '\t');) out[name] = value;
    return out;
}
}  // namespace

TEST(HsMetric, ReadRules) {
    // Target and bait [1000, 1100); a bait [100, 200) near the contig start.
    const Design design({"1001\t1100"}, {"101\t200", "1001\t1100"});
    // Distances run from the read's last base to the bait's first: 10M at 741 ends on 750, and
    // 1000 - 750 = 250 is still near, while a start at 740 gives 251. In the deletion row the
    // first read covers 995-1004 and 1010-1019, the second 1095-1104. That makes 30 aligned bases,
    // of which 5 + 10 + 5 = 20 are inside [1000, 1100) and 5 + 5 = 10 just outside it.
    const struct {
        const char* name;
        std::vector<RecordSpec> reads;
        // Values are compared as printed text, and only the columns listed are checked. In the
        // depth-1 row the efficiency is 0.5 because 100 of the 200 bait bases lie on the target.
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"last base 250 before the bait: near", {read(741)}, {{"NEAR_BAIT_BASES", "10"}, {"OFF_BAIT_BASES", "0"}}},
        {"last base 251 before the bait: off", {read(740)}, {{"NEAR_BAIT_BASES", "0"}, {"OFF_BAIT_BASES", "10"}}},
        {"a bait near the contig start is found", {read(0)}, {{"NEAR_BAIT_BASES", "10"}, {"OFF_BAIT_BASES", "0"}}},
        {"MAPQ 0: unique, no bases", {read(1000, "10M", 0, 0)},
         {{"PF_UNIQUE_READS", "1"}, {"PF_UQ_READS_ALIGNED", "0"}, {"ON_BAIT_BASES", "0"}, {"ON_TARGET_BASES", "0"},
          {"OFF_BAIT_BASES", "0"}}},
        {"duplicate first of pair: a pair, nothing else", {read(1000, "10M", 0x441)},
         {{"TOTAL_READS", "1"}, {"PF_READS", "1"}, {"PF_UNIQUE_READS", "0"}, {"ON_TARGET_BASES", "0"}}},
        {"3 PF reads of 4", {read(1000), read(1000, "10M", 0x200), read(1500), read(0, "*", 0x4)},
         {{"PCT_PF_READS", "0.75"}, {"PF_READS", "3"}, {"PF_UQ_READS_ALIGNED", "2"}}},
        {"on bait and on target through a deletion, across the bait's start",
         {read(995, "10M5D10M", 0x1 | 0x40), read(1095, "10M")},
         {{"ON_BAIT_BASES", "20"}, {"NEAR_BAIT_BASES", "10"}, {"ON_TARGET_BASES", "20"}, {"PF_UQ_BASES_ALIGNED", "30"}}},
        {"secondary and supplementary are not seen", {read(1000, "10M", 0x100), read(1000, "10M", 0x800)},
         {{"TOTAL_READS", "0"}}},
        {"depth 1 over the whole target: zero coverage",
         {read(1000, "50M"), read(1050, "50M")},
         {{"ZERO_CVG_TARGETS_PCT", "1"}, {"MEAN_TARGET_COVERAGE", "0"}, {"PCT_TARGET_BASES_2X", "0"},
          {"ON_TARGET_BASES", "100"}, {"BAIT_DESIGN_EFFICIENCY", "0.5"}, {"BAIT_SET", "kit"}}},
        {"no duplicates: no library size, no penalty", {read(1000, "10M", 0x41)},
         {{"HS_LIBRARY_SIZE", "0"}, {"HS_PENALTY_10X", "0"}, {"HS_PENALTY_100X", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = columns(*handled(design, c.reads));
        // Counts distinct names that also received a value, so a lost, repeated or unfilled column
        // shows up here even when no case names it.
        EXPECT_EQ(got.size(), 43u);
        for (const auto& [name, value] : c.expected) EXPECT_EQ(got.at(name), value) << name;
    }
    // The library-size input of a duplicate first-of-pair read.
    auto metric = handled(design, {read(1000, "10M", 0x441), read(1000, "10M", 0x41)});
    // 0x441 is paired, first of pair and duplicate; 0x41 is the same without the duplicate bit.
    // Both count as pairs, only the second as unique, and the gap between the two counters is what
    // the library-size estimate works from.
    EXPECT_EQ(metric->pairsNearBaits, 2);
    EXPECT_EQ(metric->uniquePairsNearBaits, 1);
}

// Per-base depths stop at 32767 although they are stored in uint16_t, both while reads are added
// and when two metrics are summed: 32767 + 1 stays 32767, while the untouched bases become 0 + 1 =
// 1. The read total is not capped and reaches 40000 + 1.
TEST(HsMetric, DepthsSaturateAndMerge) {
    const Design design({"1001\t1003"}, {"1001\t1003"});
    std::vector<RecordSpec> reads(40000, read(1000, "1M"));
    auto deep = handled(design, reads);
    EXPECT_EQ(deep->targetDepths.begin()->second, (std::vector<uint16_t>{32767, 0, 0}));
    auto other = handled(design, {read(1000, "3M")});
    other->merge(*deep);
    EXPECT_EQ(other->targetDepths.begin()->second, (std::vector<uint16_t>{32767, 1, 1}));
    EXPECT_EQ(other->TOTAL_READS, 40001);

    // A target one base longer gives depth vectors of 4 entries against 3. Merging metrics made
    // from different designs must throw rather than add up bases that do not correspond.
    const Design longer({"1001\t1004"}, {"1001\t1004"});
    auto mismatched = handled(longer, {read(1000, "3M")});
    try {
        mismatched->merge(*deep);
        // Reached only if merge() returns normally; without it a missing exception would let the
        // test pass.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "depth_ref.size() != size");
    }
}

// A dump line is contig:start-end:sum:depths with 1-based closed positions. The two 2M reads give
// depths 2, 2, 0 and the 1M read at 1001 raises the middle one to 3, so the sum is 5. The second
// target has no reads and gets no line.
TEST(HsMetric, DebugDump) {
    const Design design({"1001\t1003", "1501\t1510"}, {"1001\t1003"});
    setenv("debugDump", "1", 1);
    testing::internal::CaptureStderr();
    // The returned metric is dropped at once, so whatever it writes from creation to destruction
    // falls inside the capture.
    handled(design, {read(1000, "2M"), read(1000, "2M"), read(1001, "1M")});
    const std::string err = testing::internal::GetCapturedStderr();
    // The variable belongs to the whole process; left set, it would make later tests in this
    // binary dump as well.
    unsetenv("debugDump");
    EXPECT_EQ(err, "chr1:1001-1003:5:2, 3, 0\n");
}

TEST(HsMetric, LibrarySizeAndPenalty) {
    EXPECT_EQ(HsMetric::estimateLibrarySize(100, 100), 0);
    EXPECT_EQ(HsMetric::estimateLibrarySize(0, 0), 0);
    // One duplicate among 10^8 pairs: the upper bound never turns up.
    EXPECT_EQ(HsMetric::estimateLibrarySize(100000000, 99999999), 0);
    // 1000 pairs, 900 unique: about 4400 molecules.
    const int64_t size = HsMetric::estimateLibrarySize(1000, 900);
    // Drawing 1000 times from C molecules yields about C * (1 - e^(-1000 / C)) distinct ones: some
    // 885 for C = 4000 and 906 for C = 5000. The observed 900 lies between, which is why these
    // bounds hold.
    EXPECT_GT(size, 4000);
    EXPECT_LT(size, 5000);

    const Design design({"1001\t1100"}, {"1001\t1100"});
    auto metric = handled(design, {});
    // A library size of 0 means there is no estimate, and the penalty is then 0 without a search.
    EXPECT_EQ(metric->calculateHsPenalty(0, 20), 0);
    // Nothing on target: the search ends without a result.
    metric->pairsNearBaits = 1000;
    // The same 1000 and 900 that produced size above, so the counters and the library size passed
    // in agree. The -1 expected next sets a failed search apart from the 0 of an unknown library
    // size.
    metric->uniquePairsNearBaits = 900;
    EXPECT_EQ(metric->calculateHsPenalty(size, 20), -1);
}

namespace {
const std::string reference = test_data("ref_slice.fa");
const std::string edges = test_data("metric_edges.bam");
const std::string targets = test_data("hs_targets.interval_list");

// Driver options such as -r, -i and -t go before --algo, the algorithm's own after it, with the
// output path as the last item of group.
ProcessResult run_korvinta(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.push_back("--algo");
    args.push_back("HsMetricAlgo");
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// Column name to value of the first two lines that are not comments.
std::map<std::string, std::string> row_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    std::map<std::string, std::string> out;
    // With no complete table the map is empty. Callers look columns up with operator[], so an
    // absent one reads as an empty string and fails its comparison instead of throwing.
    if (lines.size() < 2) return out;
    std::istringstream names(lines[0]), values(lines[1]);
    for (std::string name, value; std::getline(names, name, '\t') && std::getline(values, value, '\t');) out[name] = value;
    return out;
}
}  // namespace

TEST(HsMetricAlgoRun, Messages) {
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string bed = test_data("hs_targets.bed"), wrong = test_data("hs_wrong.interval_list");
    // Only the path is made, the file is not, which gives the "cannot open" cases their missing
    // list.
    const std::string none = dir.file("none.interval_list");
    const std::vector<std::string> both = {"-r", reference, "-i", edges};
    const struct {
        std::vector<std::string> group;
        std::string message;
    } cases[] = {
        {{out}, "HsMetricAlgo: missing options --targets_list and --baits_list\n"},
        {{"--nope", targets, out}, "HsMetricAlgo: unknown option --nope\n"},
        {{"--targets_list", targets}, "HsMetricAlgo: missing output file\n"},
        {{"--targets_list", targets, dir.file("no/out.txt")},
         "Cannot write " + dir.file("no/out.txt") + " for HsMetricAlgo output: folder " + dir.file("no") +
             ": No such file or directory\n"},
        {{"--targets_list", none, out}, "HsMetricAlgo: cannot open interval list file " + none + "\n"},
        {{"--targets_list", targets, "--baits_list", none, out}, "HsMetricAlgo: cannot open interval list file " + none + "\n"},
        {{"--targets_list", bed, out}, "HsMetricAlgo: invalid interval list file " + bed + "\n"},
        {{"--targets_list", wrong, out}, "HsMetricAlgo: the contig lists in target list and reference file are not matched\n"},
        {{"--targets_list", targets, "--baits_list", wrong, out},
         "HsMetricAlgo: the contig lists in baits list and reference file are not matched\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run_korvinta(both, c.group);
        EXPECT_EQ(r.status, 1) << c.message;
        // A substring search, since the run may print other lines to stderr around the message.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A rejected command line must not leave an output file behind. The cases share this path,
        // so a file created by one would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

// One list serves as both; the row does not depend on threads or pieces.
TEST(HsMetricAlgoRun, OneListServesAsBoth) {
    TempDir dir;
    std::string first;
    // Three ways to name the list times two driver variants make six runs; the text of the first
    // is the reference for the rest.
    for (const std::vector<std::string>& group : std::vector<std::vector<std::string>>{
             {"--targets_list", targets}, {"--baits_list", targets}, {"--targets_list", targets, "--baits_list", targets}}) {
        for (const std::vector<std::string>& variant :
             std::vector<std::vector<std::string>>{{}, {"-t", "3", "--shard_param", "1000/100"}}) {
            std::vector<std::string> driver = {"-r", reference, "-i", edges};
            driver.insert(driver.end(), variant.begin(), variant.end());
            std::vector<std::string> g = group;
            g.push_back(dir.file("out.txt"));
            ProcessResult r = run_korvinta(driver, g);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string text = read_file(dir.file("out.txt"));
            if (first.empty()) first = text;
            EXPECT_EQ(text, first) << testing::PrintToString(g) << testing::PrintToString(variant);
        }
    }
    auto row = row_of(first);
    // With one list in both roles every bait base is a target base, hence 1. The bait set name is
    // the file name without folder and extension, even when only --targets_list was given.
    EXPECT_EQ(row["BAIT_DESIGN_EFFICIENCY"], "1");
    EXPECT_EQ(row["BAIT_SET"], "hs_targets");
    EXPECT_EQ(row["TOTAL_READS"], "11");
    EXPECT_EQ(row["GENOME_SIZE"], "30000");
    EXPECT_EQ(first.back(), '\n');
    EXPECT_EQ(first.find("\t\n"), std::string::npos);  // no tab at the end
}

namespace {
// samtools depth of the targets, "contig:position" to depth.
std::map<std::string, int> samtools_depths(const std::string& bam, const std::string& bed) {
    // samtools depth by default skips unmapped, secondary, QC-failed and duplicate reads; -G 0x800
    // adds supplementary ones and -Q 1 drops MAPQ 0. -a also prints positions of depth 0, which
    // compare_dump needs because it treats an absent position as a mismatch.
    ProcessResult r = run_process(find_program("samtools"), {"depth", "-a", "-Q", "1", "-G", "0x800", "-b", bed, bam});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> depths;
    std::istringstream in(r.out);
    std::string contig;
    int position = 0, depth = 0;
    while (in >> contig >> position >> depth) depths[contig + ":" + std::to_string(position)] = depth;
    return depths;
}

// Every depth of the "debugDump" lines against samtools; returns the bases
// compared.
int compare_dump(const std::string& err, const std::map<std::string, int>& depths) {
    int compared = 0;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        char contig[256];
        // %n stores the offset only once the last colon has matched, and it does not count towards
        // sscanf's result. Both tests below are therefore needed: four fields read, and used no
        // longer 0.
        int position = 0, end = 0, used = 0;
        long sum = 0;
        // Other lines are the run's own report.
        if (sscanf(line.c_str(), "%255[^: ]:%d-%d:%ld:%n", contig, &position, &end, &sum, &used) != 4 || used == 0) continue;
        std::istringstream values(line.substr(size_t(used)));
        // For "2, 3, 0" the later pieces keep a leading space, which std::stoi skips.
        for (std::string value; std::getline(values, value, ',');) {
            // The position starts at the target's 1-based start and moves on one base per value,
            // matching samtools' numbering. It has already advanced when the failure message is
            // built, hence the - 1 there.
            auto found = depths.find(std::string(contig) + ":" + std::to_string(position++));
            EXPECT_TRUE(found != depths.end() && found->second == std::stoi(value)) << contig << ":" << position - 1;
            ++compared;
        }
    }
    return compared;
}
}  // namespace

// On the shared sample and on its duplicate-marked copy: the same row for
// any threads and pieces; per-target depths equal samtools depth; Picard's
// CollectHsMetrics agrees on the columns both define alike. The aligned-read
// and bait columns differ by definition (Picard keeps MAPQ-0 reads out only
// of some columns and counts duplicates in the bait ones): ours are checked
// against samtools counts of their own rule.
TEST(HsMetricAlgoSlow, AgreesWithSamtoolsAndPicard) {
    const std::string sample = shared_data("sample.bam");
    // Without the shared sample the test ends here and counts as passed, with nothing compared.
    if (sample.empty()) return;
    const std::string ref = shared_data("ref.fa"), list = shared_data("targets.interval_list"),
                      bed = shared_data("targets.bed");
    TempDir dir;
    const std::string picard = find_program("PicardCommandLine"), samtools = find_program("samtools");
    const std::string marked = picard_marked_duplicates(sample).bam;
    // A fatal failure inside a helper only leaves that helper; this check makes it end the test
    // too.
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& bam : {sample, marked}) {
        SCOPED_TRACE(bam);
        // The first run also dumps its depths, which must leave its row as
        // the others write it.
        std::string text, dumped;
        for (const std::vector<std::string>& variant : std::vector<std::vector<std::string>>{
                 {"-t", "1"}, {"-t", "8"}, {"-t", "8", "--shard_param", "10000/100"}}) {
            std::vector<std::string> driver = {"-r", ref, "-i", bam};
            driver.insert(driver.end(), variant.begin(), variant.end());
            // The child process inherits the variable. An empty text marks the first run, so just
            // that one dumps, and its output becomes the reference for the other variants.
            if (text.empty()) setenv("debugDump", "1", 1);
            ProcessResult r = run_korvinta(driver, {"--targets_list", list, dir.file("ours.txt")});
            unsetenv("debugDump");
            ASSERT_EQ(r.status, 0) << r.err;
            if (text.empty()) {
                text = read_file(dir.file("ours.txt"));
                dumped = r.err;
            }
            EXPECT_TRUE(read_file(dir.file("ours.txt")) == text) << testing::PrintToString(variant);
        }
        const std::map<std::string, int> depths = samtools_depths(bam, bed);
        // The exact count matters as much as the depths: an empty or shortened dump would have no
        // mismatches and would otherwise pass.
        EXPECT_EQ(compare_dump(dumped, depths), 5053);

        // No target base here reaches depth 200: the cap changes no column,
        // and a cap of 32767 costs Picard a minute per run.
        ProcessResult peer = run_process(picard, {"CollectHsMetrics", "R=" + ref, "I=" + bam, "O=" + dir.file("p.txt"),
                                                  "BAIT_INTERVALS=" + list, "TARGET_INTERVALS=" + list,
                                                  "MINIMUM_MAPPING_QUALITY=1", "MINIMUM_BASE_QUALITY=0",
                                                  "CLIP_OVERLAPPING_READS=false", "COVERAGE_CAP=200"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        auto ours = row_of(text), theirs = row_of(read_file(dir.file("p.txt")));
        for (const char* column : {"BAIT_SET", "GENOME_SIZE", "BAIT_TERRITORY", "TARGET_TERRITORY", "TOTAL_READS",
                                   "PF_READS", "PF_UNIQUE_READS", "ZERO_CVG_TARGETS_PCT"})
            EXPECT_EQ(ours[column], theirs[column]) << column;
        // Our rule for the aligned reads and the on-target bases.
        ProcessResult count = run_process(samtools, {"view", "-c", "-q", "1", "-F", "0xD04", bam});
        // 0xD04 is 0x800 + 0x400 + 0x100 + 0x4, so supplementary, duplicate, secondary and
        // unmapped reads are left out, and -q 1 leaves out MAPQ 0. samtools ends its count with a
        // newline, which is added to our value to match.
        EXPECT_EQ(ours["PF_UQ_READS_ALIGNED"] + "\n", count.out);
        int64_t onTarget = 0;
        // Summing depth over the target positions gives the on-target bases by a route independent
        // of the metric's own counter.
        for (const auto& [position, depth] : depths) onTarget += depth;
        EXPECT_EQ(ours["ON_TARGET_BASES"], std::to_string(onTarget));
        if (bam == sample) {
            EXPECT_EQ(ours["PF_UQ_READS_ALIGNED"], "166612");  // Picard: 167503
            EXPECT_EQ(ours["ON_TARGET_BASES"], "160061");      // Picard: 160103
            EXPECT_EQ(ours["HS_LIBRARY_SIZE"], "0");  // Picard leaves it empty
        } else {
            // The estimate rests on flagged duplicates, so of the two files only the marked copy
            // yields a size; the plain sample gives 0 above.
            EXPECT_EQ(ours["HS_LIBRARY_SIZE"], "13168");
            EXPECT_EQ(theirs["HS_LIBRARY_SIZE"], "13168");
            // Penalties within 1% of Picard's: ours divides by on-target and
            // fold-80 figures of our own rules.
            EXPECT_NEAR(std::stod(ours["HS_PENALTY_20X"]), std::stod(theirs["HS_PENALTY_20X"]), 2.0);
        }
    }
}
