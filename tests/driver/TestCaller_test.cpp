// The calling framework through the real traversal, with the test caller
// (TestCaller: sites and their genotype likelihoods from a table): the same
// text however the run is cut, shards joined, the files a failed run leaves
// (none).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CallerTestSupport.h"
#include "readdata/vcf/VCFWriter.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

using namespace caller_test;

namespace {
const std::vector<std::vector<std::string>>& cuts() {
    static const std::vector<std::vector<std::string>> table{
        {"-t", "8"},
        {"-t", "8", "--shard_param", "1000000/1000"},
        {"-t", "8", "--shard_param", "100000/1000"},
        {"-t", "8", "--shard_param", "7919/997"},
    };
    return table;
}
}  // namespace

namespace {
// The emit modes that one run writes side by side, a TestCaller group
// each: a gVCF holds one sample, so it has a run of its own on the first
// input; the VCF modes share the run of both samples. A start of the
// instrumented driver costs more than a group's work on this fixture.
struct ModeRun {
    std::string name;
    size_t samples;
    std::vector<ModeCase> modes;
};

void PrintTo(const ModeRun& run, std::ostream* os) { *os << run.name; }

std::vector<ModeRun> mode_runs() {
    std::vector<ModeRun> runs{{"gvcf", 1, {}}, {"variant_all_confident", 2, {}}};
    for (const ModeCase& mode : mode_cases()) (mode.samples == 1 ? runs[0] : runs[1]).modes.push_back(mode);
    return runs;
}

// A folder per mode, each with its own copy of the sites table, so that
// each mode's folder holds what a run of that mode alone leaves.
class ModeFolders {
public:
    ModeFolders(const DataSet& data, const ModeRun& run) : data_(data), run_(run) {
        const std::string sites = make_sites(data, run.samples, 53);
        for (size_t m = 0; m < run.modes.size(); ++m) {
            dirs_.push_back(std::make_unique<TempDir>());
            write_file(dirs_.back()->file("sites.tsv"), sites);
        }
    }
    const TempDir& dir(size_t m) const { return *dirs_[m]; }
    std::string output(size_t m, const std::string& name) const { return dir(m).file(name + run_.modes[m].suffix); }

    // One run whose group of each mode writes `name` in its folder, then
    // the groups of `after`; the texts of the modes' outputs.
    std::vector<std::string> call(const std::string& name, const std::vector<std::string>& driver,
                                  const std::vector<std::string>& after = {}) const {
        std::vector<std::string> args{"-r", data_.reference, "--progress", "0"};
        for (size_t s = 0; s < run_.samples; ++s) args.insert(args.end(), {"-i", data_.bams[s]});
        args.insert(args.end(), driver.begin(), driver.end());
        for (size_t m = 0; m < run_.modes.size(); ++m) {
            args.insert(args.end(), {"--algo", "TestCaller", "--sites", dir(m).file("sites.tsv")});
            const std::vector<std::string> algo = mode_options(run_.modes[m], data_.known);
            args.insert(args.end(), algo.begin(), algo.end());
            args.push_back(output(m, name));
        }
        args.insert(args.end(), after.begin(), after.end());
        const ProcessResult r = drive(args);
        EXPECT_EQ(r.status, 0) << run_.name << " " << name << ": " << r.err;
        std::vector<std::string> texts;
        for (size_t m = 0; m < run_.modes.size(); ++m) texts.push_back(output_text(output(m, name)));
        return texts;
    }

private:
    const DataSet& data_;
    const ModeRun& run_;
    std::vector<std::unique_ptr<TempDir>> dirs_;
};

class TestCallerModes : public testing::TestWithParam<ModeRun> {};
}  // namespace

// Piece and step borders, threads and a second algorithm that walks the
// unplaced reads change nothing in the text; only the output and its index
// stay.
TEST_P(TestCallerModes, SameTextHoweverTheRunIsCut) {
    const DataSet data = fixture();
    const ModeRun& run = GetParam();
    const ModeFolders folders(data, run);
    const std::vector<std::string> expected = folders.call("one", {"-t", "1"});
    for (size_t m = 0; m < run.modes.size(); ++m) ASSERT_GT(data_lines(expected[m]).size(), 100u) << run.modes[m].name;
    for (size_t i = 0; i < cuts().size(); ++i) {
        const std::vector<std::string> texts = folders.call("cut" + std::to_string(i), cuts()[i]);
        for (size_t m = 0; m < run.modes.size(); ++m)
            EXPECT_TRUE(same_text(texts[m], expected[m])) << run.modes[m].name << " cut " << i;
    }
    // ReadWriter walks the unplaced reads' piece too.
    std::vector<std::string> readWriters;
    for (size_t m = 0; m < run.modes.size(); ++m)
        readWriters.insert(readWriters.end(), {"--algo", "ReadWriter", folders.dir(m).file("reads.bam")});
    const std::vector<std::string> texts = folders.call("reads", {"-t", "4", "--shard_param", "7919/997"}, readWriters);
    for (size_t m = 0; m < run.modes.size(); ++m) {
        const ModeCase& mode = run.modes[m];
        EXPECT_TRUE(same_text(texts[m], expected[m])) << mode.name << " with ReadWriter";

        const std::string index = mode.suffix == ".vcf" ? ".idx" : ".tbi";
        std::set<std::string> left;
        for (const std::string& name : folder_entries(folders.dir(m).path())) left.insert(name);
        std::set<std::string> wanted{"sites.tsv", "reads.bam", "reads.bam.bai", "one" + mode.suffix,
                                     "one" + mode.suffix + index, "reads" + mode.suffix, "reads" + mode.suffix + index};
        for (size_t i = 0; i < cuts().size(); ++i) {
            wanted.insert("cut" + std::to_string(i) + mode.suffix);
            wanted.insert("cut" + std::to_string(i) + mode.suffix + index);
        }
        EXPECT_EQ(left, wanted) << mode.name;
    }
}

// Consecutive shards: a gVCF shard is a partial file that --merge joins
// into the unsharded text; a VCF shard is a complete file, and the shards'
// data lines in order are the unsharded run's, which --merge gives as well.
TEST_P(TestCallerModes, ShardsJoinIntoTheUnshardedText) {
    const DataSet data = fixture();
    const std::vector<std::vector<std::string>> shards{
        {"--shard", "chr17:1-5000"},
        {"--shard", "chr17:5001-14985"},
        {"--shard", "chr17:14986-15000,chr20:1-60"},
        {"--shard", "chr20:61-"},
    };
    const ModeRun& run = GetParam();
    const ModeFolders folders(data, run);
    const std::vector<std::string> expected = folders.call("whole", {"-t", "4"});
    std::vector<std::string> concatenated;
    for (const std::string& text : expected) concatenated.push_back(header_of(text));
    for (size_t i = 0; i < shards.size(); ++i) {
        std::vector<std::string> driver{"-t", "4"};
        driver.insert(driver.end(), shards[i].begin(), shards[i].end());
        const std::string name = "shard" + std::to_string(i);
        const std::vector<std::string> texts = folders.call(name, driver);
        for (size_t m = 0; m < run.modes.size(); ++m) {
            EXPECT_EQ(header_of(texts[m]), header_of(expected[m])) << folders.output(m, name);
            EXPECT_EQ(texts[m].find("#FGQB") != std::string::npos, run.modes[m].mode == "gvcf")
                << folders.output(m, name);
            for (const std::string& line : data_lines(texts[m])) concatenated[m] += line + "\n";
        }
    }
    for (size_t m = 0; m < run.modes.size(); ++m) {
        if (run.modes[m].mode != "gvcf") {
            EXPECT_TRUE(same_text(concatenated[m], expected[m])) << run.modes[m].name;
        }
    }
    // Every mode's merge is a group of one run.
    std::vector<std::string> merge{"--progress", "0"};
    for (size_t m = 0; m < run.modes.size(); ++m) {
        merge.insert(merge.end(), {"--algo", "TestCaller", "--merge", folders.output(m, "joined")});
        for (size_t i = 0; i < shards.size(); ++i) merge.push_back(folders.output(m, "shard" + std::to_string(i)));
    }
    ProcessResult r = drive(merge);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t m = 0; m < run.modes.size(); ++m)
        EXPECT_TRUE(same_text(output_text(folders.output(m, "joined")), expected[m])) << run.modes[m].name;
}

// Two intervals on a contig: no block or record lies in the gap between
// them; intervals that touch give the text of one.
TEST(TestCaller, IntervalsAndTheGapBetween) {
    const DataSet data = fixture();
    TempDir dir;
    const std::string sites = dir.file("sites.tsv");
    write_file(sites, make_sites(data, 1, 53));
    const std::vector<std::string> algo{"--emit_mode", "gvcf"};
    const std::string gapped = call_ok(data, 1, sites, dir.file("gapped.g.vcf.gz"),
                                       {{"-t", "4", "--shard_param", "700/100", "--interval", "chr17:1001-2000,chr17:3001-4000"}, algo});
    size_t inFirst = 0, inSecond = 0;
    for (const std::string& line : data_lines(gapped)) {
        const std::vector<std::string> fields = split(line, '\t');
        const uint32_t pos = uint32_t(std::stoul(fields[1]));
        const size_t at = fields[7].find("END=");
        const uint32_t end = at == std::string::npos ? pos + uint32_t(fields[3].size()) - 1
                                                     : uint32_t(std::stoul(fields[7].substr(at + 4)));
        EXPECT_EQ(fields[0], "chr17") << line;
        EXPECT_TRUE((pos >= 1001 && end <= 2000) || (pos >= 3001 && end <= 4000)) << line;
        inFirst += pos <= 2000;
        inSecond += pos >= 3001;
    }
    EXPECT_GT(inFirst, 10u);
    EXPECT_GT(inSecond, 10u);

    const std::string whole = call_ok(data, 1, sites, dir.file("whole.g.vcf.gz"),
                                      {{"-t", "4", "--interval", "chr17:1001-3000"}, algo});
    const std::string touching = call_ok(data, 1, sites, dir.file("touching.g.vcf.gz"),
                                         {{"-t", "4", "--shard_param", "700/100", "--interval", "chr17:1001-2000,chr17:2001-3000"}, algo});
    EXPECT_TRUE(same_text(touching, whole));
}

// The sample columns follow the read header: the inputs' samples in order.
TEST(TestCaller, SampleColumnsInReadHeaderOrder) {
    const DataSet data = fixture();
    TempDir dir;
    const std::string sites = dir.file("sites.tsv");
    write_file(sites, "chr17\t100\tA\tG\t1\t2:-10,0,-10\t2:-10,0,-10\n");
    for (const bool reversed : {false, true}) {
        DataSet swapped = data;
        if (reversed) std::swap(swapped.bams[0], swapped.bams[1]);
        const std::string text = call_ok(swapped, 2, sites, dir.file("out.vcf"), {{}, {}});
        const std::string columns = reversed ? "\tnormal1\tsample1\n" : "\tsample1\tnormal1\n";
        EXPECT_NE(header_of(text).find("FORMAT" + columns), std::string::npos) << header_of(text);
    }
}

// Bad inputs end the run with status 1 and a message naming the file, and
// leave nothing behind.
TEST(TestCaller, BadInputsLeaveNothing) {
    const DataSet data = fixture();
    // Partial outputs for the merge: a gVCF shard, the same with its first
    // "#FGQB" line damaged, and a VCF shard cut short.
    TempDir parts;
    write_file(parts.file("sites.tsv"), make_sites(data, 1, 53));
    call_ok(data, 1, parts.file("sites.tsv"), parts.file("part0.g.vcf.gz"),
            {{"--shard", "chr17:1-5000"}, {"--emit_mode", "gvcf"}});
    std::string damaged = output_text(parts.file("part0.g.vcf.gz"));
    ASSERT_NE(damaged.find("#FGQB\t"), std::string::npos);
    damaged.replace(damaged.find("#FGQB\t") + 6, 1, "x");
    write_file(parts.file("damaged.g.vcf"), damaged);
    indexVcfFile(parts.file("damaged.g.vcf").c_str(), parts.file("damaged.g.vcf.gz").c_str(), nullptr);
    call_ok(data, 1, parts.file("sites.tsv"), parts.file("cut.vcf.gz"), {{"--shard", "chr17:1-5000"}, {}});
    const std::string whole = read_file(parts.file("cut.vcf.gz"));
    write_file(parts.file("cut.vcf.gz"), whole.substr(0, whole.size() - 30));  // past the end-of-file block

    struct Case {
        std::string name;
        std::vector<std::string> args;  // "@" stands for the case's folder
        std::string message;
    };
    const std::string ref = data.reference, bam = data.bams[0], bam2 = data.bams[1];
    const std::vector<std::string> caller{"-r", ref, "-i", bam, "--algo", "TestCaller", "--sites", "@/sites.tsv"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<Case> cases{
        {"dbsnp_missing", with(caller, {"--dbsnp", "@/none.vcf.gz", "@/out.vcf.gz"}),
         "Failed to open vcf file @/none.vcf.gz"},
        {"dbsnp_unindexed", with(caller, {"--dbsnp", "@/unindexed.vcf.gz", "@/out.vcf.gz"}),
         "Failed to find the index of @/unindexed.vcf.gz: looked for @/unindexed.vcf.gz.tbi and "
         "@/unindexed.vcf.gz.idx; make it with: tabix -p vcf @/unindexed.vcf.gz"},
        {"dbsnp_unreadable", with(caller, {"--dbsnp", "@/folder.vcf.gz", "@/out.vcf.gz"}),
         "Failed to read vcf file @/folder.vcf.gz"},
        {"dbsnp_not_vcf", with(caller, {"--dbsnp", "@/sites.tsv", "@/out.vcf.gz"}),
         "Unrecognized format for vcf file @/sites.tsv"},
        {"output_unwritable", with(caller, {"@/no/out.vcf.gz"}),
         "Cannot write @/no/out.vcf.gz for TestCaller output: folder @/no: No such file or directory"},
        {"output_is_dbsnp", with(caller, {"--dbsnp", "@/known.vcf.gz", "@/known.vcf.gz"}),
         "Cannot write @/known.vcf.gz: it is the input file @/known.vcf.gz"},
        {"output_is_dbsnp_index", with(caller, {"--dbsnp", "@/known.vcf.gz", "@/known.vcf.gz.tbi"}),
         "Cannot write @/known.vcf.gz.tbi: it is the input file @/known.vcf.gz.tbi"},
        {"output_is_bam", {"-r", ref, "-i", "@/copy.bam", "--algo", "TestCaller", "--sites", "@/sites.tsv", "@/copy.bam"},
         "Cannot write @/copy.bam: it is the input file @/copy.bam"},
        {"index_is_input", {"-r", ref, "-i", bam, "--algo", "TestCaller", "--sites", "@/out.vcf.gz.tbi", "@/out.vcf.gz"},
         "Cannot write @/out.vcf.gz.tbi: it is the input file @/out.vcf.gz.tbi"},
        {"piece_file_is_input", {"-r", ref, "-i", bam, "--algo", "TestCaller", "--sites", "@/out.vcf.gz_3", "@/out.vcf.gz"},
         "Cannot write the part files @/out.vcf.gz_N: the input file @/out.vcf.gz_3 is one of them"},
        {"piece_file_is_dbsnp", with(caller, {"--dbsnp", "@/known.vcf.gz", "@/known.vcf"}), ""},
        {"gvcf_without_sample", {"-r", ref, "--algo", "TestCaller", "--sites", "@/sites0.tsv", "--emit_mode", "gvcf", "@/out.g.vcf.gz"},
         "TestCaller: Only a single sample is allowed in GVCF emit mode"},
        {"gvcf_two_samples", {"-r", ref, "-i", bam, "-i", bam2, "--algo", "TestCaller", "--sites", "@/sites.tsv", "--emit_mode", "gvcf", "@/out.g.vcf.gz"},
         "TestCaller: Only a single sample is allowed in GVCF emit mode"},
        {"bad_gq_bands", with(caller, {"--gq_bands", "1-2147483648", "@/out.vcf.gz"}),
         "TestCaller: invalid GQ bands 1-2147483648"},
        {"merge_damaged_block_line", {"--algo", "TestCaller", "--merge", "@/out.g.vcf.gz", "@/part0.g.vcf.gz", "@/damaged.g.vcf.gz"},
         "TestCaller: invalid FGQB line format in file @/damaged.g.vcf.gz"},
        {"merge_unindexed", {"--algo", "TestCaller", "--merge", "@/out.g.vcf.gz", "@/part0.g.vcf.gz", "@/unindexed.vcf.gz"},
         "TestCaller: Failed to find the index of @/unindexed.vcf.gz: looked for @/unindexed.vcf.gz.tbi and "
         "@/unindexed.vcf.gz.idx; the index of a gVCF partial file, which tabix cannot make, is written with it: run "
         "its shard again"},
        {"merge_cut_short", {"--algo", "TestCaller", "--merge", "@/out.vcf.gz", "@/cut.vcf.gz"},
         "TestCaller: failed to read from file @/cut.vcf.gz, truncated file"},
        {"merge_over_a_part", {"--algo", "TestCaller", "--merge", "@/part0.g.vcf.gz", "@/part0.g.vcf.gz"},
         "Cannot write @/part0.g.vcf.gz: it is the input file @/part0.g.vcf.gz"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto at = [&dir](std::string text) {
            for (size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, dir.path());
            return text;
        };
        write_file(dir.file("sites.tsv"), "chr17\t100\tA\tG\t1\t2:-10,0,-10\n");
        write_file(dir.file("sites0.tsv"), "chr17\t100\tA\tG\t1\n");
        write_file(dir.file("out.vcf.gz.tbi"), read_file(dir.file("sites.tsv")));
        write_file(dir.file("out.vcf.gz_3"), read_file(dir.file("sites.tsv")));
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {data.known, "known.vcf.gz"}, {data.known + ".tbi", "known.vcf.gz.tbi"},
                 {data.known, "unindexed.vcf.gz"}, {bam, "copy.bam"}, {bam + ".bai", "copy.bam.bai"},
                 {parts.file("part0.g.vcf.gz"), "part0.g.vcf.gz"}, {parts.file("part0.g.vcf.gz.tbi"), "part0.g.vcf.gz.tbi"},
                 {parts.file("damaged.g.vcf.gz"), "damaged.g.vcf.gz"},
                 {parts.file("damaged.g.vcf.gz.tbi"), "damaged.g.vcf.gz.tbi"},
                 {parts.file("cut.vcf.gz"), "cut.vcf.gz"}, {parts.file("cut.vcf.gz.tbi"), "cut.vcf.gz.tbi"}})
            write_file(dir.file(to), read_file(from));
        // The piece files of known.vcf are known.vcf_0, _1...: one of them,
        // made a link to the known sites, is the dbSNP file.
        ASSERT_EQ(symlink(dir.file("known.vcf.gz").c_str(), dir.file("known.vcf_1").c_str()), 0);
        ASSERT_EQ(mkdir(dir.file("folder.vcf.gz").c_str(), 0755), 0);
        const std::vector<std::string> before = folder_entries(dir.path());

        std::vector<std::string> args{"--progress", "0"};
        for (const std::string& arg : c.args) args.push_back(at(arg));
        ProcessResult r = drive(args);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        const std::string message = c.message.empty() ? at("Cannot write the part files @/known.vcf_N: the input file @/known.vcf.gz is one of them") : at(c.message);
        EXPECT_NE(r.err.find(message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(folder_entries(dir.path()), before) << c.name;
    }
}

// A piece's temporary file on a full disk: the temporary file's name with
// the system's reason, then the caller's message; the worker thread's
// failure ends the run with status 255, and nothing it wrote is left.
TEST(TestCaller, FullDiskUnderATemporaryFile) {
    const DataSet data = fixture();
    for (const std::string name : {"out.g.vcf.gz", "out.g.vcf"}) {
        TempDir dir;
        // Enough text for the piece that writes buffers out before it ends.
        write_file(dir.file("sites.tsv"), make_sites(data, 1, 3));
        // A full device of our own under the piece's name, never the system's.
        if (mknod(dir.file(name + "_0").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            GTEST_SKIP() << "cannot make device nodes here: " << strerror(errno);
        const std::vector<std::string> before = folder_entries(dir.path());
        ProcessResult r = call(data, 1, dir.file("sites.tsv"), dir.file(name), {{"-t", "1"}, {"--emit_mode", "gvcf"}});
        EXPECT_EQ(r.status, 255) << r.err;
        EXPECT_NE(r.err.find(dir.file(name + "_0") + ": No space left on device\nTestCaller: failed to write to temp file\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(folder_entries(dir.path()), before) << name;
    }
}

// A site listed twice is written twice by the piece that holds it: the
// writer refuses the second, naming both; the run ends with status 255 and
// leaves nothing, whatever the emit mode.
TEST(TestCaller, RecordWrittenTwiceEndsTheRun) {
    const DataSet data = fixture();
    for (const std::string mode : {"variant", "gvcf"}) {
        TempDir dir;
        const std::string site = "chr17\t100\tA\tG\t1\t2:-10,0,-10\n";
        write_file(dir.file("sites.tsv"), "chr17\t90\tA\tC\t1\t2:-10,0,-10\n" + site + site);
        const std::vector<std::string> before = folder_entries(dir.path());
        ProcessResult r = call(data, 1, dir.file("sites.tsv"), dir.file("out.vcf.gz"), {{"-t", "2"}, {"--emit_mode", mode}});
        EXPECT_EQ(r.status, 255) << mode << ": " << r.err;
        EXPECT_NE(r.err.find("TestCaller: record chr17:100 A>G repeats record chr17:100 A>G: the output would hold "
                             "it twice"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(folder_entries(dir.path()), before) << mode;
    }
}

// An annotation no annotator serves is named; the run goes on without it.
TEST(TestCaller, UnknownAnnotationIsNamed) {
    const DataSet data = fixture();
    TempDir dir;
    write_file(dir.file("sites.tsv"), make_sites(data, 1, 53));
    ProcessResult r = call(data, 1, dir.file("sites.tsv"), dir.file("out.vcf"),
                           {{}, {"--annotation", "NoSuchAnnotation", "--remove_annotation", "QD"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Unknown annotation NoSuchAnnotation\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown annotation QD\n"), std::string::npos) << r.err;
    EXPECT_FALSE(data_lines(read_file(dir.file("out.vcf"))).empty());
}

// The gVCF of the fixture holds blocks of every GQ from 0 to 99, PLs of
// likelihoods of minus infinity (saturated) and gaps between blocks.
TEST(TestCaller, GvcfBlocksOfEveryQuality) {
    const DataSet data = fixture();
    TempDir dir;
    write_file(dir.file("sites.tsv"), make_sites(data, 1, 53));
    const std::string text =
        call_ok(data, 1, dir.file("sites.tsv"), dir.file("out.g.vcf.gz"), {{"-t", "4"}, {"--emit_mode", "gvcf"}});
    std::set<int> qualities;
    size_t saturated = 0, gaps = 0;
    std::string contig;
    uint32_t lastEnd = 0;
    for (const std::string& line : data_lines(text)) {
        const std::vector<std::string> fields = split(line, '\t');
        const uint32_t pos = uint32_t(std::stoul(fields[1]));
        if (fields[0] == contig && pos > lastEnd + 1) ++gaps;
        contig = fields[0];
        const size_t at = fields[7].find("END=");
        lastEnd = at == std::string::npos ? pos + uint32_t(fields[3].size()) - 1 : uint32_t(std::stoul(fields[7].substr(at + 4)));
        if (at == std::string::npos) continue;
        ASSERT_EQ(fields[8], "GT:DP:GQ:MIN_DP:PL") << line;
        const std::vector<std::string> values = split(fields[9], ':');
        qualities.insert(std::stoi(values[2]));
        saturated += values[4].find("2147483647") != std::string::npos;
    }
    EXPECT_EQ(qualities.size(), 100u);
    EXPECT_EQ(*qualities.begin(), 0);
    EXPECT_EQ(*qualities.rbegin(), 99);
    EXPECT_GT(saturated, 10u);
    EXPECT_GT(gaps, 10u);
}

INSTANTIATE_TEST_SUITE_P(EmitModes, TestCallerModes, testing::ValuesIn(mode_runs()),
                         [](const auto& info) { return info.param.name; });

namespace {
std::string deletion_line() {
    return "chrA\t61\t.\tG" + std::string(39, 'A') + "\tG,<NON_REF>\t50\t.\t.\tGT:DP:GQ:MIN_DP:PL\t0/1:4:25:0:0,25,50\n";
}

// Two shards' partial gVCFs of chrA (coverage_ref.fa): the first ends with
// a deletion over [60, 100), the second starts at its border, 90, with a
// block over [90, 130).
std::vector<std::string> spanning_shards(const TempDir& dir, const std::string& referenceLine) {
    const std::string header = "##fileformat=VCFv4.2\n##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
                               "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End of the block\">\n"
                               "##contig=<ID=chrA,length=200>\n" +
                               referenceLine + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
    const std::string format = "\tGT:DP:GQ:MIN_DP:PL\t0/0:4:25:0:0,25,50\n";
    const std::vector<std::string> texts{
        header + "#FGQB\t0\t-1\t-1\tchrA\t1\t\t\t\t\nchrA\t1\t.\tA\t<NON_REF>\t.\t.\tEND=60" + format +
            deletion_line() + "#FGQB\t0\t-1\t-1\tchrA\t101\t\t\t\t\n",
        header + "#FGQB\t0\t-1\t-1\tchrA\t91\t\t\t\t\nchrA\t91\t.\tN\t<NON_REF>\t.\t.\tEND=130" + format +
            "#FGQB\t70\t0\t20\tchrA\t131\tG69\t4x70\t5x70\t0,5,10\n",
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string plain = dir.file("shard" + std::to_string(i) + ".g.vcf");
        write_file(plain, texts[i]);
        paths.push_back(plain + ".gz");
        indexVcfFile(plain.c_str(), paths.back().c_str(), nullptr);
    }
    return paths;
}
}  // namespace

// A merge of partial files cuts a block that starts inside the REF of the
// previous shard's last record where the REF ends, taking the cut block's
// REF from the run's reference, else from the one the first file names;
// with neither, "N" and one warning.
TEST(TestCaller, MergeCutsABlockWithTheNamedReference) {
    const std::string ref = test_data("coverage_ref.fa");
    struct Case {
        std::string name;
        std::string referenceLine;
        std::vector<std::string> options;
        std::string base;
    };
    const std::vector<Case> cases{
        {"named", "##reference=file://" + ref + "\n", {}, "G"},
        {"passthru", "", {"--passthru", "-r", ref}, "G"},
        {"missing", "##reference=file://" + ref + ".gone\n", {}, "N"},
    };
    const std::string format = "\tGT:DP:GQ:MIN_DP:PL\t0/0:4:25:0:0,25,50\n";
    for (const Case& c : cases) {
        TempDir dir;
        const std::string joined = dir.file("joined.g.vcf.gz");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--progress", "0", "--algo", "TestCaller", "--merge", joined});
        for (const std::string& shard : spanning_shards(dir, c.referenceLine)) args.push_back(shard);
        ProcessResult r = drive(args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        const std::string text = output_text(joined);
        EXPECT_NE(text.find(deletion_line()), std::string::npos) << c.name << text;
        EXPECT_NE(text.find("chrA\t101\t.\t" + c.base + "\t<NON_REF>\t.\t.\tEND=130" + format), std::string::npos)
            << c.name << text;
        EXPECT_NE(text.find("chrA\t131\t.\tG\t<NON_REF>\t.\t.\tEND=200\t"), std::string::npos) << c.name << text;
        const size_t warning = r.err.find("Warning: TestCaller: no reference");
        EXPECT_EQ(warning != std::string::npos, c.base == "N") << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("Warning", warning + 1), std::string::npos) << c.name << ": " << r.err;
    }
}
