// The joint genotyper's sites through the real binary on the hand-made
// gVCFs of make-ridororid.sh (see the script for what each input holds).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/CallerPeerChecks.h"
#include "support/OutputText.h"
#include "RIDOroridFixtures.h"
#include "support/TestSupport.h"

namespace {
using ridororid_fixtures::inputA;
using ridororid_fixtures::inputB;
using ridororid_fixtures::inputC;
using ridororid_fixtures::inputDup;
using ridororid_fixtures::reference;
const std::string inputBad = test_data("ridororid_bad.g.vcf.gz");
const std::string known = test_data("ridororid_known.vcf.gz");

struct Joint {
    ProcessResult result;
    std::string text;
};

Joint joint_output(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    TempDir dir;
    std::vector<std::string> args{"-r", reference};
    args.insert(args.end(), driver.begin(), driver.end());
    args.push_back("--algo");
    args.push_back("RIDOrorid");
    args.insert(args.end(), group.begin(), group.end());
    args.push_back(dir.file("joint.vcf.gz"));
    Joint joint;
    joint.result = run_process(KORVINTA_BINARY, args);
    if (joint.result.status == 0) joint.text = output_text(dir.file("joint.vcf.gz"));
    return joint;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, separator);) out.push_back(item);
    return out;
}

std::vector<std::string> data_lines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : split(text, '\n'))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// "CHROM:POS REF ALT" of every record, then per sample its GT.
std::vector<std::string> sites(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : data_lines(text)) {
        const std::vector<std::string> cols = split(line, '\t');
        std::string site = cols[0] + ":" + cols[1] + " " + cols[3] + " " + cols[4];
        for (size_t s = 9; s < cols.size(); ++s) site += " " + split(cols[s], ':')[0];
        out.push_back(site);
    }
    return out;
}

std::string record_at(const std::string& text, const std::string& chrom, const std::string& pos) {
    for (const std::string& line : data_lines(text)) {
        const std::vector<std::string> cols = split(line, '\t');
        if (cols[0] == chrom && cols[1] == pos) return line;
    }
    return "";
}

// A sample's value of a FORMAT key, "" without it.
std::string format_value(const std::string& line, size_t sample, const std::string& key) {
    const std::vector<std::string> cols = split(line, '\t');
    if (cols.size() <= 9 + sample) return "";
    const std::vector<std::string> keys = split(cols[8], ':'), values = split(cols[9 + sample], ':');
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (keys[i] == key) return values[i];
    return "";
}

std::string info_value(const std::string& line, const std::string& key) {
    const std::vector<std::string> cols = split(line, '\t');
    if (cols.size() < 8) return "";
    for (const std::string& item : split(cols[7], ';'))
        if (item == key || item.compare(0, key.size() + 1, key + "=") == 0)
            return item.size() > key.size() ? item.substr(key.size() + 1) : item;
    return "";
}

const std::vector<std::string> expectedSites{
    "c1:101 AT A,GT 0/1 2/2 0/0",  // lengthened to the longest REF
    "c1:200 GGG G 1/1 0/0 0/0",
    "c1:201 G A,* 2/2 1/1 0/0",   // A's deletion from 200 spans it
    "c1:300 ACC A 1/1 0/0 0/0",
    "c1:301 C T 0/0 0/1 0/0",     // A's block starts here: no "*"
    "c1:401 G C,* 0/2 0/1 0/0",   // "<*:DEL>" read as "*"
    "c1:501 C T 0/1 1/1 0/0",     // one allele from two inputs
    "c1:701 AC A 0/1 0/0 0/0",    // ACC>AC trimmed
    "c1:801 T G,A 1/1 0/2 0/0",   // A has no NON_REF: A's sample reads A as REF
    "c1:901 T G 0/0 1/1 0/0",     // the longest REF has no real ALT
    "c2:59 T C 0/0 1/1 0/0",      // ... and runs past the contig's end
};
}  // namespace

TEST(RIDOroridEngine, JointSitesOfTheWorkedCases) {
    const Joint joint = joint_output({}, {"-v", inputA, "-v", inputB, "-v", inputC});
    ASSERT_EQ(joint.result.status, 0) << joint.result.err;
    EXPECT_EQ(sites(joint.text), expectedSites);
}

TEST(RIDOroridEngine, AttributesOfTheWorkedExample) {
    const Joint joint = joint_output({}, {"-v", inputA, "-v", inputB, "-v", inputC});
    ASSERT_EQ(joint.result.status, 0) << joint.result.err;
    const std::string site = record_at(joint.text, "c1", "101");
    ASSERT_FALSE(site.empty());
    // DP: A's and B's INFO DP and C's block depth (its MIN_DP); the median
    // of -0.5 and 1.5 is the upper one.
    EXPECT_EQ(info_value(site, "DP"), "50");
    EXPECT_EQ(info_value(site, "MQRankSum"), "1.50");
    EXPECT_EQ(info_value(site, "RAW_MQ"), "");  // MQ made from it
    EXPECT_NE(info_value(site, "MQ"), "");
    EXPECT_NE(info_value(site, "FS"), "");  // from A's SB
    EXPECT_EQ(format_value(site, 0, "AD"), "10,10,0");
    EXPECT_EQ(format_value(site, 1, "AD"), "0,0,18");
    EXPECT_EQ(format_value(site, 2, "AD"), "12,0,0");  // a block: its depth as REF depth
    EXPECT_EQ(format_value(site, 2, "DP"), "12");
    EXPECT_EQ(format_value(site, 0, "SB"), "");
    EXPECT_EQ(format_value(site, 2, "MIN_DP"), "");
    // A phased hom-ALT genotype: PGT 0|1 becomes 1|1, PID passed on.
    const std::string phased = record_at(joint.text, "c1", "501");
    EXPECT_EQ(format_value(phased, 1, "PGT"), "1|1");
    EXPECT_EQ(format_value(phased, 1, "PID"), "501_C_T");
}

TEST(RIDOroridEngine, DuplicateSampleColumnIsIgnored) {
    const Joint alone = joint_output({}, {"-v", inputA, "-v", inputB, "-v", inputC});
    const Joint dup = joint_output({}, {"-v", inputA, "-v", inputB, "-v", inputDup, "-v", inputC});
    ASSERT_EQ(dup.result.status, 0) << dup.result.err;
    EXPECT_EQ(data_lines(dup.text), data_lines(alone.text));
}

TEST(RIDOroridEngine, BlocksAloneMakeNoRecord) {
    const Joint blocks = joint_output({}, {"-v", inputC, "-v", inputDup});
    ASSERT_EQ(blocks.result.status, 0) << blocks.result.err;
    EXPECT_TRUE(data_lines(blocks.text).empty());
    // In "all" mode too: no input has an ALT there.
    const Joint all = joint_output({}, {"-v", inputC, "--emit_mode", "all"});
    ASSERT_EQ(all.result.status, 0) << all.result.err;
    EXPECT_TRUE(data_lines(all.text).empty());
}

// Emit mode "all" writes a site where no ALT passes on its first REF base
// without ALT.
TEST(RIDOroridEngine, AllModeWritesFailedSitesWithoutAlt) {
    // The evidence is so strong that only an infinite confidence fails it.
    const Joint joint =
        joint_output({}, {"-v", inputA, "--emit_mode", "all", "--emit_conf", "inf", "--call_conf", "inf"});
    ASSERT_EQ(joint.result.status, 0) << joint.result.err;
    const std::vector<std::string> lines = data_lines(joint.text);
    EXPECT_EQ(lines.size(), 7u);  // 901 and c2:59 have no ALT at all
    for (const std::string& line : lines) {
        const std::vector<std::string> cols = split(line, '\t');
        EXPECT_EQ(cols[3].size(), 1u) << line;
        EXPECT_EQ(cols[4], ".") << line;
        EXPECT_EQ(cols[6], "LowQual") << line;
    }
}

TEST(RIDOroridEngine, KnownSitesGiveTheirIdentifier) {
    const Joint joint = joint_output({}, {"-v", inputA, "-v", inputB, "-d", known});
    ASSERT_EQ(joint.result.status, 0) << joint.result.err;
    const std::string site = record_at(joint.text, "c1", "501");
    EXPECT_EQ(split(site, '\t').at(2), "rs501");
    EXPECT_EQ(info_value(site, "DB"), "DB");
    // 801's known ALT is another one.
    EXPECT_EQ(split(record_at(joint.text, "c1", "801"), '\t').at(2), ".");
}

// Values that do not fit their record's alleles: the sample is not
// genotyped there, and the input is named once, at its first such site. A
// record short of a sample column is a fault of its own, named apart.
TEST(RIDOroridEngine, UnusableSampleValuesWarnOnce) {
    const Joint joint = joint_output({}, {"-v", inputBad, "-v", inputB});
    ASSERT_EQ(joint.result.status, 0) << joint.result.err;
    std::string warnings;
    for (const std::string& line : split(joint.result.err, '\n'))
        if (line.find("Warning") != std::string::npos) warnings += line + "\n";
    EXPECT_EQ(warnings,
              "RIDOrorid: Warning: sample values of " + inputBad +
                  " that do not fit their record's alleles, first at c1:101; those samples are not genotyped "
                  "there\n"
                  "RIDOrorid: Warning: records of " +
                  inputBad +
                  " whose sample columns are not the 2 its header names, first at c1:801; the samples without a "
                  "column are not genotyped there\n");
    const std::string short_pl = record_at(joint.text, "c1", "101");
    EXPECT_EQ(format_value(short_pl, 0, "GT"), "./.");
    EXPECT_EQ(format_value(short_pl, 1, "GT"), "0/1");
    EXPECT_EQ(format_value(record_at(joint.text, "c1", "501"), 0, "GT"), "./.");
    EXPECT_EQ(format_value(record_at(joint.text, "c1", "501"), 1, "GT"), "./.");
    const std::string one_column = record_at(joint.text, "c1", "801");
    EXPECT_EQ(format_value(one_column, 0, "GT"), "0/1");
    EXPECT_EQ(format_value(one_column, 1, "GT"), "./.");
}

// The engine keeps nothing from one step or piece to the next: any
// thread count and piece layout writes the same bytes. 1000/902 puts a
// step's end inside the REF at 901, which the merged REF fetches beyond.
TEST(RIDOroridEngine, OutputIsTheSameForAnyThreadsAndPieces) {
    const std::vector<std::string> group{"-v", inputA, "-v", inputB, "-v", inputC};
    const Joint one = joint_output({"-t", "1"}, group);
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    for (const std::vector<std::string>& driver : std::vector<std::vector<std::string>>{
             {"-t", "4"}, {"-t", "4", "--shard_param", "100/7"}, {"-t", "3", "--shard_param", "201/1"},
             {"--shard_param", "1000/902"}, {"--shard_param", "1000000/1000"}, {"--shard_param", "7919/1000"}}) {
        const Joint other = joint_output(driver, group);
        ASSERT_EQ(other.result.status, 0) << other.result.err;
        EXPECT_TRUE(same_text(other.text, one.text)) << driver.back();
    }
    // Shards of the contigs, joined by the haplotype caller's merge.
    TempDir dir;
    std::vector<std::string> parts;
    for (const std::vector<std::string>& shard : std::vector<std::vector<std::string>>{
             {"--shard", "c1:1-500"}, {"--shard", "c1:501-1000", "--shard", "c2"}}) {
        std::vector<std::string> args{"-r", reference};
        args.insert(args.end(), shard.begin(), shard.end());
        args.insert(args.end(), {"--algo", "RIDOrorid"});
        args.insert(args.end(), group.begin(), group.end());
        parts.push_back(dir.file("part" + std::to_string(parts.size()) + ".vcf.gz"));
        args.push_back(parts.back());
        const ProcessResult part = run_process(KORVINTA_BINARY, args);
        ASSERT_EQ(part.status, 0) << part.err;
    }
    std::vector<std::string> merge{"--algo", "Rozazazedu", "--merge", dir.file("joint.vcf.gz")};
    merge.insert(merge.end(), parts.begin(), parts.end());
    const ProcessResult merged = run_process(KORVINTA_BINARY, merge);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(same_text(output_text(dir.file("joint.vcf.gz")), one.text));
}

// Every input stays open for the run: too many for the file limit end it
// with a message that names the limit, never a crash.
TEST(RIDOroridEngine, InputsBeyondTheFileLimitAreRefused) {
    TempDir dir;
    std::string command = "ulimit -n 30 && exec " + std::string(KORVINTA_BINARY) + " -t 8 -r " + reference +
                          " --algo RIDOrorid";
    for (int i = 0; i < 40; ++i) {
        const std::string copy = dir.file("in" + std::to_string(i) + ".g.vcf.gz");
        std::filesystem::copy_file(inputA, copy);
        std::filesystem::copy_file(inputA + ".tbi", copy + ".tbi");
        command += " -v " + copy;
    }
    command += " " + dir.file("joint.vcf.gz");
    const ProcessResult result = run_process("/bin/sh", {"-c", command});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("RIDOrorid: cannot keep 40 input files open at once: the limit is 30 open files"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("joint.vcf.gz")));
}

// What the peers make of a joint file: bcftools reads it, recomputes its
// AN, AC and AF, finds its REF in the reference; tabix agrees with our
// index. Damaged or unsorted input found mid-run ends the run.
TEST(RIDOroridEnginePeer, PeersReadTheJointFile) {
    TempDir dir;
    const std::string out = dir.file("joint.vcf.gz");
    const ProcessResult result = run_process(
        KORVINTA_BINARY, {"-r", reference, "--algo", "RIDOrorid", "-v", inputA, "-v", inputB, "-v", inputC, out});
    ASSERT_EQ(result.status, 0) << result.err;
    caller_test::expect_peers_agree(dir, out);
    const std::string normalised = dir.file("norm.bcf");
    const ProcessResult norm = run_process(find_program("bcftools"),
                                           {"norm", "--check-ref", "e", "-f", reference, "-Ou", "-o", normalised, out});
    EXPECT_EQ(norm.status, 0) << norm.err;
}

TEST(RIDOroridEnginePeer, DamagedOrUnsortedInputEndsTheRun) {
    TempDir dir;
    // Enough lines for three BGZF blocks; one record per position.
    std::string header = read_file(test_data("ridororid_A.g.vcf"));
    header.resize(header.find("#CHROM"));
    header += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tsZ\n";
    const std::string bases = read_file(reference).substr(4, 1000 + 16);
    std::vector<std::string> lines;
    for (int pos = 1, at = 0; pos <= 900; ++pos, ++at) {
        if (bases[size_t(at)] == '\n') ++at;
        const char ref = bases[size_t(at)];
        lines.push_back("c1\t" + std::to_string(pos) + "\t.\t" + ref + "\t" + (ref == 'G' ? "A" : "G") +
                        ",<NON_REF>\t500\t.\tDP=20;MQRankSum=0." + std::to_string(pos % 10) +
                        "\tGT:AD:DP:GQ:PL:SB\t0/1:10,10,0:20:99:600,0,600,700,700,1400:5,5,4,6\n");
    }
    auto bgzip_and_index = [&](const std::string& name, const std::vector<std::string>& body) {
        std::string text = header;
        for (const std::string& line : body) text += line;
        write_file(dir.file(name), text);
        const ProcessResult zip = run_process(find_program("bgzip"), {"-f", dir.file(name)});
        EXPECT_EQ(zip.status, 0) << zip.err;
        return dir.file(name) + ".gz";
    };
    const std::string sorted = bgzip_and_index("sorted.g.vcf", lines);
    const ProcessResult index = run_process(find_program("tabix"), {"-p", "vcf", sorted});
    ASSERT_EQ(index.status, 0) << index.err;
    // Two lines of the same length swapped in the last block: the index
    // still fits, the order does not.
    std::vector<std::string> swapped = lines;
    std::swap(swapped[850], swapped[851]);
    ASSERT_EQ(swapped[850].size(), swapped[851].size());
    const std::string unsorted = bgzip_and_index("unsorted.g.vcf", swapped);
    std::filesystem::copy_file(sorted + ".tbi", unsorted + ".tbi");
    // A damaged byte inside the second of the three blocks.
    std::string damaged_bytes = read_file(sorted);
    const size_t second = size_t(uint8_t(damaged_bytes[16])) + (size_t(uint8_t(damaged_bytes[17])) << 8) + 1;
    damaged_bytes[second + 100] = char(damaged_bytes[second + 100] ^ 0xff);
    const std::string damaged = dir.file("damaged.g.vcf.gz");
    write_file(damaged, damaged_bytes);
    std::filesystem::copy_file(sorted + ".tbi", damaged + ".tbi");
    for (const std::string& input : {unsorted, damaged}) {
        const std::string out = dir.file("joint.vcf.gz");
        const ProcessResult result =
            run_process(KORVINTA_BINARY, {"-r", reference, "--algo", "RIDOrorid", "-v", input, "-v", inputB, out});
        EXPECT_EQ(result.status, 255) << input;
        EXPECT_NE(result.err.find(input), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << input;
    }
    // The sorted input itself runs.
    const ProcessResult fine = run_process(
        KORVINTA_BINARY, {"-r", reference, "--algo", "RIDOrorid", "-v", sorted, dir.file("fine.vcf.gz")});
    EXPECT_EQ(fine.status, 0) << fine.err;
}
