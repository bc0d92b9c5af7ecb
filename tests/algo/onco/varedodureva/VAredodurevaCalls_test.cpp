// VAredodureva's records on small tumor/normal inputs made for one
// behaviour each (samtools writes the BAMs): the read-pair orientation
// counts and FOXOG of alternate reads all on one orientation and at every
// reference base, which reads the support values take by mapping quality
// and pairing, the normal's voting reads by mapping quality, the
// alternate-in-normal filter at its bounds, tandem repeats and their
// contraction, the called alternate of a site where two pass, reads of odd
// shapes, a region without normal reads and a panel of normals naming
// contigs the reference lacks, and a BAM damaged in the middle.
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

// The read-pair orientation class: F1R2 for a forward first or a reverse
// second read.
bool is_f1r2(const SamRead& read) { return bool(read.flag & 0x10) != bool(read.flag & 0x40); }

// The reads of group over 1-based p that still show the reference base
// there, of one orientation class.
std::vector<SamRead*> reference_reads(Scenario& s, const std::string& group, int p, bool f1r2) {
    std::vector<SamRead*> found;
    for (SamRead* read : s.carrying(group, p, s.ref(p, 1)[0]))
        if (is_f1r2(*read) == f1r2) found.push_back(read);
    return found;
}

// count of the reads, spread over them.
std::vector<SamRead*> spread(const std::vector<SamRead*>& reads, int count) {
    std::vector<SamRead*> chosen;
    const size_t stride = std::max<size_t>(1, reads.size() / size_t(std::max(count, 1)));
    for (size_t i = 0; i < reads.size() && int(chosen.size()) < count; i += stride) chosen.push_back(reads[i]);
    EXPECT_EQ(int(chosen.size()), count);
    return chosen;
}

SamRead* mate_of(Scenario& s, const SamRead* read) {
    for (SamRead& other : s.reads)
        if (&other != read && other.name == read->name) return &other;
    return nullptr;
}

// An INFO value of a split record: "" for a flag, "-" when absent.
std::string info_value(const std::vector<std::string>& record, const std::string& key) {
    for (const std::string& field : split_text(record[7], ';')) {
        if (field == key) return "";
        if (field.starts_with(key + "=")) return field.substr(key.size() + 1);
    }
    return "-";
}

// Every site of these tables has twelve tumor reads with the alternate.
// cover_both_orientations puts 20 reads of each class of either sample
// over every site, so the values are counts of the reads a case changes.

// 9 alternate reads F1R2 and 3 F2R1 at a site of each reference base:
// FOXOG is the F2R1 share after an A or a C, the F1R2 share after a G or
// a T.
TEST(VAredodurevaCallsPeer, OrientationFieldsAtEveryReferenceBase) {
    struct Case {
        int p;
        char ref;
        const char* foxog;
    };
    const std::vector<Case> cases{
        {500, 'C', "0.250"}, {1000, 'A', "0.250"}, {1499, 'G', "0.750"}, {2300, 'T', "0.750"}};
    TempDir dir;
    Scenario s(dir);
    cover_both_orientations(s);
    for (const Case& c : cases) {
        ASSERT_EQ(s.ref(c.p, 1)[0], c.ref) << c.p;
        for (bool f1r2 : {true, false}) {
            const std::vector<SamRead*> reads = reference_reads(s, "t1", c.p, f1r2);
            ASSERT_EQ(reads.size(), 20u) << c.p;
            for (SamRead* read : spread(reads, f1r2 ? 9 : 3)) read->seq[size_t(read->offsetAt(c.p))] = alt_of(s, c.p);
        }
    }
    const CallerRun run = run_caller(dir, s, s.bam("case"));
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.ref) + " at " + std::to_string(c.p));
        const std::vector<std::string> record = record_at(run, c.p);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record[3], std::string(1, c.ref));
        EXPECT_EQ(format_value(record, 0, "AD"), "28,12");
        EXPECT_EQ(format_value(record, 0, "ALT_F1R2"), "9");
        EXPECT_EQ(format_value(record, 0, "ALT_F2R1"), "3");
        EXPECT_EQ(format_value(record, 0, "REF_F1R2"), "11");
        EXPECT_EQ(format_value(record, 0, "REF_F2R1"), "17");
        EXPECT_EQ(format_value(record, 0, "FOXOG"), c.foxog);
    }
}

// Which reads the base-quality sums (QSS) and the orientation counts take:
// of the tumor only those with a mapping quality from 1 to 254, of either
// sample only paired reads; AD takes them all. Base quality 32.
TEST(VAredodurevaCallsPeer, MappingQualityAndPairingInTheSupportValues) {
    struct Change {
        const char* group;
        bool alt, f1r2;
        int count, mapq;
        bool paired;
    };
    struct Case {
        const char* what;
        int p;
        std::vector<Change> changes;  // in order; the alternate reads first
        int sample;                   // 0 TUMOR, 1 NORMAL
        const char *ad, *qss, *altF1R2, *altF2R1, *refF1R2, *refF2R1;
    };
    const std::vector<Case> cases{
        {"tumor reads at mapping quality 255 count for AD only", 500,
         {{"t1", true, true, 8, 60, true}, {"t1", true, true, 4, 255, true}, {"t1", false, false, 6, 255, true}},
         0, "28,12", "704,256", "8", "0", "8", "14"},
        {"tumor reads at 254 count everywhere", 1000,
         {{"t1", true, true, 8, 60, true}, {"t1", true, true, 4, 254, true}, {"t1", false, false, 6, 254, true}},
         0, "28,12", "896,384", "12", "0", "8", "20"},
        {"unpaired tumor reads count for AD only", 1500,
         {{"t1", true, true, 10, 60, true}, {"t1", true, true, 2, 60, false}, {"t1", false, false, 3, 60, false}},
         0, "28,12", "800,320", "10", "0", "8", "17"},
        {"normal reads at mapping quality 0 or 255 count everywhere", 2000,
         {{"t1", true, true, 12, 60, true}, {"n1", false, true, 6, 0, true}, {"n1", false, false, 4, 255, true}},
         1, "40,0", "1280,0", "0", "0", "20", "20"},
    };
    TempDir dir;
    Scenario s(dir);
    cover_both_orientations(s);
    for (const Case& c : cases)
        for (const Change& change : c.changes) {
            const std::vector<SamRead*> reads = reference_reads(s, change.group, c.p, change.f1r2);
            for (SamRead* read : spread(reads, change.count)) {
                if (change.alt) read->seq[size_t(read->offsetAt(c.p))] = alt_of(s, c.p);
                read->mapq = change.mapq;
                if (!change.paired) {
                    read->flag &= 0x10;
                    read->mateContig = "*";
                    read->mpos = 0;
                    read->tlen = 0;
                }
            }
        }
    const CallerRun run = run_caller(dir, s, s.bam("case"));
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> record = record_at(run, c.p);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(format_value(record, c.sample, "AD"), c.ad);
        EXPECT_EQ(format_value(record, c.sample, "QSS"), c.qss);
        EXPECT_EQ(format_value(record, c.sample, "ALT_F1R2"), c.altF1R2);
        EXPECT_EQ(format_value(record, c.sample, "ALT_F2R1"), c.altF2R1);
        EXPECT_EQ(format_value(record, c.sample, "REF_F1R2"), c.refF1R2);
        EXPECT_EQ(format_value(record, c.sample, "REF_F2R1"), c.refF2R1);
    }
}

// NLOD sums over the normal's voting reads; a confident reference read
// adds log10(1 / ((1 + 10^-3.6) / 2)), about log10(2), so NLOD is about
// 0.301 per read. A normal read whose mapping quality is 0 does not vote,
// where a pair's quality is its later mate's when that mate is among the
// region's reads. The extra pairs have one mate over the site and the
// other near it.
TEST(VAredodurevaCallsPeer, NormalReadsOfMappingQualityZeroDoNotVote) {
    struct Case {
        const char* what;
        int p;
        int zeroPairs;               // pairs over the site set to mapping quality 0, both mates
        int extraPairs;              // added pairs, one mate over the site
        bool laterMateOver;          // the mate over the site is the later one
        int overMapq, otherMapq;     // of the added pairs
        int voting;
    };
    const std::vector<Case> cases{
        {"a clean normal", 500, 0, 0, false, 60, 60, 40},
        {"ten pairs at 0", 1000, 10, 0, false, 60, 60, 30},
        {"at 0, its later mate at 60: the mate's", 1500, 0, 8, false, 0, 60, 48},
        {"at 60, its later mate at 0: the mate's", 2000, 0, 8, false, 60, 0, 40},
        {"at 0, its earlier mate at 60: its own", 2400, 0, 8, true, 0, 60, 40},
    };
    TempDir dir;
    Scenario s(dir);
    cover_both_orientations(s);
    for (const Case& c : cases) {
        ASSERT_EQ(s.mutate("t1", c.p, alt_of(s, c.p), 12), 12) << c.p;
        std::vector<SamRead*> over = s.carrying("n1", c.p, s.ref(c.p, 1)[0]);
        for (SamRead* read : spread(over, c.zeroPairs)) {
            read->mapq = 0;
            mate_of(s, read)->mapq = 0;
        }
        for (int i = 0; i < c.extraPairs; ++i) {
            const std::string name = "n1_extra_" + std::to_string(c.p) + "_" + std::to_string(i);
            // The mate off the site ends or starts within a few bases of
            // it, inside the region's span; the forward mate comes first.
            const int forward = c.laterMateOver ? c.p - 100 - i : c.p - 60 + i;
            const int reverse = c.laterMateOver ? c.p - 20 - i : c.p + 1 + i;
            s.addPair(name, "n1", forward, reverse, reverse + 100 - forward);
            SamRead& first = s.reads[s.reads.size() - 2];
            SamRead& second = s.reads.back();
            (c.laterMateOver ? second : first).mapq = c.overMapq;
            (c.laterMateOver ? first : second).mapq = c.otherMapq;
        }
    }
    const CallerRun run = run_caller(dir, s, s.bam("case"));
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> record = record_at(run, c.p);
        ASSERT_FALSE(record.empty());
        EXPECT_NEAR(std::stod(info_value(record, "NLOD")), 0.30103 * c.voting, 0.15);
    }
}

// "alt_allele_in_normal" at each of its three bounds, with the thresholds
// given on the command line: (alternate reads >= 3 or their fraction >=
// 0.05) and their base-quality sum > 40. Extra normal pairs over a site
// make its normal depth.
TEST(VAredodurevaCallsPeer, AlternateReadsInTheNormalAtTheFilterBounds) {
    struct Case {
        const char* what;
        int p;
        int depth;                  // normal reads over the site
        std::vector<int> qualities;  // of the normal's alternate reads
        const char* qss;
        bool filtered;
    };
    const std::vector<Case> cases{
        {"3 reads, fraction 0.0375, sum 60", 500, 80, {20, 20, 20}, "2464,60", true},
        {"2 reads, fraction 0.05, sum 41", 1000, 40, {20, 21}, "1216,41", true},
        {"2 reads, fraction 0.05, sum 40", 1500, 40, {20, 20}, "1216,40", false},
        {"2 reads, fraction 2/41, sum 64", 2000, 41, {32, 32}, "1248,64", false},
    };
    TempDir dir;
    Scenario s(dir);
    cover_both_orientations(s);
    for (const Case& c : cases) {
        ASSERT_EQ(s.mutate("t1", c.p, alt_of(s, c.p), 12), 12) << c.p;
        for (int i = 0; i < c.depth - 40; ++i) {
            const std::string name = "n1_extra_" + std::to_string(c.p) + "_" + std::to_string(i);
            s.addPair(name, "n1", c.p - 95 + 2 * i, c.p + 200, 300);
        }
        std::vector<SamRead*> over = s.carrying("n1", c.p, s.ref(c.p, 1)[0]);
        ASSERT_EQ(int(over.size()), c.depth) << c.p;
        const std::vector<SamRead*> chosen = spread(over, int(c.qualities.size()));
        for (size_t i = 0; i < chosen.size(); ++i) {
            const size_t at = size_t(chosen[i]->offsetAt(c.p));
            chosen[i]->seq[at] = alt_of(s, c.p);
            chosen[i]->qual[at] = char(33 + c.qualities[i]);
        }
    }
    const CallerRun run = run_caller(dir, s, s.bam("case"),
                                     {"--max_normal_alt_cnt", "3", "--max_normal_alt_frac", "0.05",
                                      "--max_normal_alt_qsum", "40"});
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> record = record_at(run, c.p);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(format_value(record, 1, "QSS"), c.qss);
        EXPECT_EQ(record[6].find("alt_allele_in_normal") != std::string::npos, c.filtered) << record[6];
    }
}

// Tandem repeats of indels on the fixture's own repeats (the reference
// shown from the anchor): RU, RPA and STR, and "str_contraction" only
// where one unit longer than a base is lost. Twelve tumor reads carry the
// indel, written at its leftmost place.
TEST(VAredodurevaCallsPeer, TandemRepeatsAndTheirContraction) {
    struct Case {
        const char* what;
        int anchor;  // 1-based
        std::string reference;  // from the anchor on
        int deleted;
        std::string inserted;
        const char *ref, *alt, *unit, *rpa;
        bool contraction;
    };
    const std::vector<Case> cases{
        {"one CA of three deleted", 435, "GCACACACG", 2, "", "GCA", "G", "CA", "3,2", true},
        {"a C of five deleted", 677, "TCCCCCA", 1, "", "TC", "T", "C", "5,4", false},
        {"two GAT of three deleted", 1150, "AGATGATGATGA", 6, "", "AGATGAT", "A", "GAT", "3,1", false},
        {"a TG inserted into three", 1721, "TTGTGTGA", 0, "TG", "T", "TTG", "TG", "3,4", false},
        {"GC inserted before no copy", 2300, "TAAAA", 0, "GC", "T", "TGC", nullptr, nullptr, false},
    };
    TempDir dir;
    Scenario s(dir);
    cover_both_orientations(s);
    for (const Case& c : cases) {
        ASSERT_EQ(s.ref(c.anchor, int(c.reference.size())), c.reference) << c.what;
        int changed = 0;
        for (SamRead* read : s.carrying("t1", c.anchor, c.reference[0])) {
            const int offset = read->offsetAt(c.anchor);
            if (offset < 20 || offset > 70 || changed == 12) continue;
            const int before = offset + 1, after = Scenario::READ_LENGTH - before - int(c.inserted.size());
            read->seq = s.ref(read->pos, before) + c.inserted + s.ref(c.anchor + 1 + c.deleted, after);
            read->cigar = std::to_string(before) + "M" +
                          (c.deleted ? std::to_string(c.deleted) + "D" : std::to_string(c.inserted.size()) + "I") +
                          std::to_string(after) + "M";
            ++changed;
        }
        ASSERT_EQ(changed, 12) << c.what;
    }
    const CallerRun run = run_caller(dir, s, s.bam("case"));
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> record = record_at(run, c.anchor);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record[3], c.ref);
        EXPECT_EQ(record[4], c.alt);
        EXPECT_EQ(info_value(record, "RU"), c.unit ? c.unit : "-");
        EXPECT_EQ(info_value(record, "RPA"), c.rpa ? c.rpa : "-");
        EXPECT_EQ(info_value(record, "STR"), c.unit ? "" : "-");
        EXPECT_EQ(record[6].find("str_contraction") != std::string::npos, c.contraction) << record[6];
    }
}
}  // namespace
