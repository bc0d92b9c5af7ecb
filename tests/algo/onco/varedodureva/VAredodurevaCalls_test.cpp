// VAredodureva's records on small tumor/normal inputs made for one
// behaviour each (samtools writes the BAMs): the read-pair orientation
// counts and FOXOG of alternate reads all on one orientation, the called
// alternate of a site where two pass, reads of odd shapes, a region without
// normal reads and a panel of normals naming contigs the reference lacks,
// and a BAM damaged in the middle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/tnsnv/TNsnvScenario.h"
#include "support/OutputText.h"
#include "support/TestSupport.h"

namespace {
// Half of the pairs are first-forward (F1R2), half second-forward (F2R1).
void cover_both_orientations(Scenario& s, int last = 2600) {
    s.cover("t1", 1, last, 5);
    s.cover("n1", 1, last, 5);
    size_t pair = 0;
    for (size_t i = 0; i + 1 < s.reads.size(); i += 2, ++pair) {
        if (pair % 2 == 0) continue;
        for (SamRead* read : {&s.reads[i], &s.reads[i + 1]}) read->flag ^= 0x40 | 0x80;
    }
}

std::vector<std::string> data_lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : split_text(text, '\n'))
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

char alt_of(const Scenario& s, int p) {
    const char ref = s.ref(p, 1)[0];
    return ref == 'A' ? 'C' : 'A';
}

// Both samples over c1 to 2700, the tumor alone over c2; twelve tumor reads
// with an alternate at c1:1000, c1:2000 and c2:500. False when a site has
// fewer.
bool cover_with_sites(Scenario& s) {
    s.cover("t1", 1, 2600, 5);
    s.cover("n1", 1, 2600, 5);
    s.cover("t1", 1, 700, 5, "c2");
    bool all = true;
    for (int p : {1000, 2000}) all = all && s.mutate("t1", p, alt_of(s, p), 12) == 12;
    const char c2Alt = s.ref(500, 1, "c2")[0] == 'A' ? 'C' : 'A';
    return all && s.mutate("t1", 500, c2Alt, 12, "c2") == 12;
}

struct CallerRun {
    ProcessResult process;
    std::vector<std::string> records;
};

CallerRun run_caller(const TempDir& dir, const Scenario& s, const std::string& bam, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"-r", s.reference(), "-i", bam, "--progress", "0", "-t", "2", "--algo",
                                     "VAredodureva", "--tumor_sample", "tumor1", "--normal_sample", "normal1"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir.file("out.vcf.gz"));
    CallerRun run{run_process(KORVINTA_BINARY, args), {}};
    if (run.process.status == 0) run.records = data_lines_of(output_text(dir.file("out.vcf.gz")));
    return run;
}

// The record at 1-based p of contig c1, split; empty when none.
std::vector<std::string> record_at(const CallerRun& run, int p) {
    for (const std::string& line : run.records) {
        std::vector<std::string> f = split_text(line, '\t');
        if (f[0] == "c1" && f[1] == std::to_string(p)) return f;
    }
    return {};
}

// One sample's FORMAT value of a split record, "" when absent.
std::string format_value(const std::vector<std::string>& record, int sample, const std::string& key) {
    const std::vector<std::string> keys = split_text(record[8], ':');
    const std::vector<std::string> values = split_text(record[9 + size_t(sample)], ':');
    for (size_t k = 0; k < keys.size() && k < values.size(); ++k)
        if (keys[k] == key) return values[k];
    return "";
}

// Alternate reads all first-forward: every one counts as F1R2, and FOXOG
// is the share on the orientation an oxidised G shows on, for the REF's
// strand: 0 after an A or C, 1 after a G or T.
TEST(VAredodurevaCallsPeer, OrientationCountsAndFoxog) {
    TempDir dir;
    Scenario s(dir);
    cover_both_orientations(s);
    const std::vector<int> sites = {1000, 1500, 2000};
    for (int p : sites) {
        int changed = 0;
        for (SamRead* read : s.carrying("t1", p, s.ref(p, 1)[0]))
            if ((read->flag & 0x50) == 0x40 && changed < 10) {
                read->seq[size_t(read->offsetAt(p))] = alt_of(s, p);
                ++changed;
            }
        ASSERT_EQ(changed, 10) << p;
    }
    const CallerRun run = run_caller(dir, s, s.bam("case"));
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    std::set<std::string> foxog;
    for (int p : sites) {
        SCOPED_TRACE(p);
        const std::vector<std::string> record = record_at(run, p);
        ASSERT_FALSE(record.empty());
        const std::string ref = record[3];
        EXPECT_EQ(format_value(record, 0, "ALT_F2R1"), "0");
        EXPECT_EQ(format_value(record, 0, "AD"), "30,10");
        EXPECT_EQ(format_value(record, 0, "ALT_F1R2"), "10");
        EXPECT_GT(std::stoi(format_value(record, 0, "REF_F1R2")), 0);
        EXPECT_GT(std::stoi(format_value(record, 0, "REF_F2R1")), 0);
        EXPECT_EQ(format_value(record, 0, "FOXOG"), ref == "A" || ref == "C" ? "0.000" : "1.000");
        foxog.insert(format_value(record, 0, "FOXOG"));
        // The normal has no alternate read: all four counts, no FOXOG.
        EXPECT_EQ(format_value(record, 1, "ALT_F1R2"), "0");
        EXPECT_EQ(format_value(record, 1, "FOXOG"), ".");
    }
    EXPECT_EQ(foxog.size(), 2u) << "both strands of the REF base";
}

// Reads of odd shapes between the sites change no record; a tumor region
// without normal reads calls nothing by default (no normal LOD to clear)
// and, asked to, writes its record with an empty normal at germline risk;
// a panel of normals with records on a contig the reference lacks marks
// only the site it names.
TEST(VAredodurevaCallsPeer, OddReadsMissingNormalAndForeignPanel) {
    TempDir dir;
    Scenario s(dir);
    ASSERT_TRUE(cover_with_sites(s));
    const std::string clean = s.bam("clean");

    std::vector<SamRead> odd;
    SamRead noQualities = s.read("no_qualities", 0, 1451, "t1");
    noQualities.qual.clear();
    odd.push_back(noQualities);
    SamRead allN = s.read("all_n", 0, 1461, "t1");
    allN.seq = std::string(100, 'N');
    odd.push_back(allN);
    SamRead qualityZero = s.read("quality_zero", 0x10, 1471, "t1");
    qualityZero.qual = std::string(100, '!');
    odd.push_back(qualityZero);
    SamRead longRead = s.read("five_thousand", 0, 1301, "t1");
    longRead.seq = s.ref(1301, 600) + std::string(4400, 'C');
    longRead.qual = std::string(5000, 'A');
    longRead.cigar = "600M4400S";
    odd.push_back(longRead);
    SamRead pastEnd = s.read("past_the_end", 0, 951, "t1", "c2");
    pastEnd.seq = s.ref(951, 50, "c2") + std::string(50, 'A');
    odd.push_back(pastEnd);
    SamRead clipsOnly = s.read("clips_and_insertion", 0, 1490, "t1");
    clipsOnly.cigar = "50S50I";
    odd.push_back(clipsOnly);
    for (const SamRead& read : odd) s.add(read);
    const std::string withOdd = s.bam("odd");

    TempDir before, after, asked;
    const CallerRun plain = run_caller(before, s, clean);
    const CallerRun odds = run_caller(after, s, withOdd);
    ASSERT_EQ(plain.process.status, 0) << plain.process.err;
    ASSERT_EQ(odds.process.status, 0) << odds.process.err;
    for (int p : {1000, 2000}) {
        ASSERT_FALSE(record_at(plain, p).empty()) << p;
        EXPECT_EQ(record_at(odds, p)[7], record_at(plain, p)[7]) << p;
    }
    for (const std::string& line : plain.records) EXPECT_NE(line.substr(0, 3), "c2\t") << line;

    // The panel: a contig the reference lacks, and c1:1000.
    const std::string panel = dir.file("panel.vcf");
    write_file(panel, "##fileformat=VCFv4.2\n##contig=<ID=c1>\n##contig=<ID=cX>\n"
                      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
                      "c1\t1000\t.\t" + s.ref(1000, 1) + "\t" + std::string(1, alt_of(s, 1000)) + "\t.\t.\t.\n"
                      "cX\t100\t.\tA\tC\t.\t.\t.\n");
    ProcessResult r = run_process(find_program("bgzip"), {"-f", panel});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_process(find_program("tabix"), {"-p", "vcf", panel + ".gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    const CallerRun tumorAlone =
        run_caller(asked, s, withOdd, {"--min_init_normal_lod", "0", "--pon", panel + ".gz"});
    ASSERT_EQ(tumorAlone.process.status, 0) << tumorAlone.process.err;
    EXPECT_NE(record_at(tumorAlone, 1000)[6].find("panel_of_normals"), std::string::npos);
    EXPECT_EQ(record_at(tumorAlone, 2000)[6].find("panel_of_normals"), std::string::npos);
    bool c2Called = false;
    for (const std::string& line : tumorAlone.records) {
        const std::vector<std::string> f = split_text(line, '\t');
        if (f[0] != "c2" || f[1] != "500") continue;
        c2Called = true;
        EXPECT_EQ(f[6], "germline_risk") << line;
        EXPECT_EQ(f[10].substr(0, 4), "0/0:") << line;
        EXPECT_NE(f[7].find("NLOD=0.00;"), std::string::npos) << line;
    }
    EXPECT_TRUE(c2Called);
}

// Two alternates of one site that both pass: the record is the last
// passing alternate of the site's list (as dbgloc bit 256 lists them), with
// "triallelic_site".
TEST(VAredodurevaCallsPeer, TheLastPassingAlternateIsCalled) {
    TempDir dir;
    Scenario s(dir);
    s.cover("t1", 1, 2600, 5);
    s.cover("n1", 1, 2600, 5);
    const int p = 1500;
    const char ref = s.ref(p, 1)[0];
    std::string alts;
    for (char base : std::string("ACGT"))
        if (base != ref && alts.size() < 2) alts += base;
    std::vector<SamRead*> covering = s.carrying("t1", p, ref);
    ASSERT_GE(covering.size(), 36u);
    for (size_t i = 0; i < 36; i += 3) {
        covering[i]->seq[size_t(covering[i]->offsetAt(p))] = alts[0];
        covering[i + 1]->seq[size_t(covering[i + 1]->offsetAt(p))] = alts[1];
    }
    TempDir out;
    setenv("dbgloc", "c1:1500-1500#256", 1);
    const CallerRun run = run_caller(out, s, s.bam("case"));
    unsetenv("dbgloc");
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    const std::vector<std::string> record = record_at(run, p);
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[6], "triallelic_site");
    // "[R*, A0, A1]" after "Events at loc 1500", then "numPass 2 call_alt_idx 1".
    const std::string& err = run.process.err;
    const size_t events = err.find("Events at loc 1500\n[");
    ASSERT_NE(events, std::string::npos) << err;
    const std::string list = err.substr(events + 20, err.find(']', events) - events - 20);
    const std::vector<std::string> alleles = split_text(list, ',');
    ASSERT_EQ(alleles.size(), 3u) << list;
    EXPECT_EQ(record[4], alleles[2].substr(1));
    EXPECT_NE(err.find("numPass 2 call_alt_idx 1\n", events), std::string::npos);
}

// A BAM damaged in the middle ends the run with the reader's message and
// status 255, and no output stays behind.
TEST(VAredodurevaCallsPeer, DamagedInputLeavesNoOutput) {
    TempDir dir;
    Scenario s(dir);
    ASSERT_TRUE(cover_with_sites(s));
    const std::string bam = s.bam("case");
    std::string bytes = read_file(bam);
    ASSERT_GT(bytes.size(), 10000u);
    for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 16; ++at) bytes[at] = char(bytes[at] ^ 0x5A);
    write_file(bam, bytes);
    TempDir out;
    const CallerRun run = run_caller(out, s, bam);
    EXPECT_EQ(run.process.status, 255) << run.process.err;
    EXPECT_TRUE(folder_entries(out.path()).empty());
}
}  // namespace
