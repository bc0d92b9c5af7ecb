// TNsnv's calls on inputs made for one behaviour each: the read rules of
// the counting (short fragments, overlapping mates, noisy reads, deletions,
// indel context), the judgement of a call and what reaches the call-stats
// table, the VCF and the tracks. samtools builds each case's BAM; bgzip and
// tabix the known-site files.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TNsnvScenario.h"
#include "support/TestSupport.h"

namespace {
const std::vector<std::string> kSamples = {"--tumor_sample", "tumor1", "--normal_sample", "normal1"};

std::vector<std::string> with_samples(const std::vector<std::string>& extra) {
    std::vector<std::string> group = kSamples;
    group.insert(group.end(), extra.begin(), extra.end());
    return group;
}

bool has_reason(const CallStats& calls, int position, const std::string& reason) {
    for (const std::string& name : split_text(calls.at(position, "failure_reasons"), ','))
        if (name == reason) return true;
    return false;
}

// A base other than the reference's at p.
char alt_at(const Scenario& s, int p, int shift = 1, const std::string& contig = "c1") {
    const std::string bases = "ACGT";
    return bases[(bases.find(s.ref(p, 1, contig)[0]) + size_t(shift)) % 4];
}

// Both samples at 40 reads a position over most of c1.
void cover_both(Scenario& s) {
    s.cover("t1", 1, 2600, 5);
    s.cover("n1", 1, 2600, 5);
}

// The VCF record at 1-based position, or none.
std::vector<std::string> record_at(const std::string& vcf, int position) {
    for (const std::vector<std::string>& record : vcf_records(vcf))
        if (record[1] == std::to_string(position)) return record;
    return {};
}
}  // namespace

// A clean somatic SNV is a KEEP line and a PASS record; the same base in
// the normal too, or two strong alternates at one position, is a REJECT;
// out_only_pass leaves the REJECT calls out of both outputs.
TEST(TNsnvCallsPeer, JudgementAndOutOnlyPass) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    const char somatic = alt_at(s, 1000), inNormal = alt_at(s, 1500);
    ASSERT_EQ(s.mutate("t1", 1000, somatic, 12), 12);
    ASSERT_EQ(s.mutate("t1", 1500, inNormal, 12), 12);
    ASSERT_EQ(s.mutate("n1", 1500, inNormal, 6), 6);
    ASSERT_EQ(s.mutate("t1", 1900, alt_at(s, 1900, 1), 10), 10);
    ASSERT_EQ(s.mutate("t1", 1900, alt_at(s, 1900, 2), 10), 10);
    const std::string bam = s.bam("case");

    // The run with out_only_pass is a second group of the same run.
    TempDir all, passOnly;
    const std::vector<TNsnvCase> runs =
        run_tnsnv_cases({&all, &passOnly}, s.reference(), {bam}, {with_samples({}), with_samples({"--out_only_pass"})});
    const TNsnvCase& run = runs[0];
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    const CallStats calls(run.calls);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.at(1000, "judgement"), "KEEP");
    EXPECT_EQ(calls.at(1000, "failure_reasons"), "");
    EXPECT_EQ(calls.at(1000, "context"), s.ref(997, 3) + "x" + s.ref(1001, 3));
    EXPECT_EQ(calls.at(1000, "alt_allele"), std::string(1, somatic));
    EXPECT_EQ(calls.at(1000, "t_alt_count"), "12");
    EXPECT_EQ(calls.at(1000, "t_ref_count"), "28");
    EXPECT_EQ(calls.at(1000, "n_ref_count"), "40");
    EXPECT_EQ(calls.at(1000, "n_alt_count"), "0");
    EXPECT_EQ(calls.at(1000, "normal_best_gt"), s.ref(1000, 1) + s.ref(1000, 1));
    EXPECT_EQ(calls.at(1000, "covered"), "COVERED");
    EXPECT_EQ(calls.at(1000, "dbsnp_site"), "NOVEL");
    EXPECT_EQ(calls.at(1500, "judgement"), "REJECT");
    EXPECT_TRUE(has_reason(calls, 1500, "alt_allele_in_normal"));
    EXPECT_TRUE(has_reason(calls, 1500, "normal_lod"));
    // One line for the two alternates, whichever has the higher LOD.
    EXPECT_TRUE(has_reason(calls, 1900, "triallelic_site"));

    const std::vector<std::string> pass = record_at(run.vcf, 1000);
    ASSERT_EQ(pass.size(), 11u);
    EXPECT_EQ(pass[2] + " " + pass[3] + " " + pass[4] + " " + pass[5] + " " + pass[6] + " " + pass[7],
              ". " + s.ref(1000, 1) + " " + somatic + " . PASS SOMATIC;VT=SNP");
    EXPECT_EQ(pass[8], "GT:AD:BQ:DP:FA:SS");
    EXPECT_EQ(pass[9], "0/1:28,12:32:40:0.300:2");
    EXPECT_EQ(pass[10], "0:40,0:.:40:0.000:0");
    const std::vector<std::string> reject = record_at(run.vcf, 1500);
    ASSERT_EQ(reject.size(), 11u);
    EXPECT_EQ(reject[6] + " " + reject[7] + " " + reject[8], "REJECT . GT:AD:BQ:DP:FA");
    EXPECT_EQ(vcf_records(run.vcf).size(), 3u);

    const TNsnvCase& only = runs[1];
    EXPECT_EQ(CallStats(only.calls).size(), 1u);
    EXPECT_TRUE(CallStats(only.calls).has(1000));
    ASSERT_EQ(vcf_records(only.vcf).size(), 1u);
    EXPECT_EQ(vcf_records(only.vcf)[0][1], "1000");
    // The tracks do not depend on what is written of the calls.
    EXPECT_EQ(only.tracks, run.tracks);
}

// Reads of a short fragment are evidence only up to the fragment's end: a
// reverse read that starts before its mate is cut at the mate's start, a
// forward read of template length 50 after 51 bases; a forward read of
// template length 300 keeps its length.
TEST(TNsnvCallsPeer, ShortFragmentClip) {
    TempDir dir;
    Scenario s(dir);
    s.addPair("through", "t1", 101, 96, 300, "c2");  // reverse mate 5 bases before
    SamRead shortForward = s.read("short", 0x1 | 0x2 | 0x20 | 0x40, 501, "t1", "c2");
    shortForward.mpos = 801;
    shortForward.tlen = 50;
    SamRead farReverse = s.read("short", 0x1 | 0x2 | 0x10 | 0x80, 801, "t1", "c2");
    farReverse.mpos = 501;
    farReverse.tlen = -50;
    s.add(shortForward);
    s.add(farReverse);
    const std::string bam = s.bam("case", false);
    const TNsnvCase run = run_tnsnv_case(dir, s.reference(), {bam}, {"--tumor_sample", "tumor1"});
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    std::set<int> positions;
    for (const auto& [position, value] : track_values(run.tracks.at("tumor_depth"), "c2")) {
        positions.insert(position);
        EXPECT_EQ(value, "1") << position;  // overlapping mates count once
    }
    std::set<int> expected;
    for (int p = 101; p <= 200; ++p) expected.insert(p);
    for (int p = 501; p <= 551; ++p) expected.insert(p);
    for (int p = 801; p <= 900; ++p) expected.insert(p);
    EXPECT_EQ(positions, expected);
}

// Two overlapping mates count once: with the better quality when they
// agree, not at all in the tumor when they disagree, and as the
// non-reference base in the normal, or in the tumor with detect_pon.
TEST(TNsnvCallsPeer, MateBaseChoice) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    // Each pair's mates overlap over 1250-1299.
    for (const char* group : {"t1", "n1"}) s.addPair(std::string("overlap_") + group, group, 1200, 1250, 150);
    for (SamRead& read : s.reads)
        if (read.name.starts_with("overlap_") && !(read.flag & 0x10)) read.seq[60] = alt_at(s, 1260);
    const std::string both = s.bam("both"), tumorOnly = s.bam("tumor", false);
    const TNsnvCase plain = run_tnsnv_case(dir, s.reference(), {both}, with_samples({}));
    ASSERT_EQ(plain.process.status, 0) << plain.process.err;
    const std::map<int, std::string> tumor = track_values(plain.tracks.at("tumor_depth"));
    const std::map<int, std::string> normal = track_values(plain.tracks.at("normal_depth"));
    EXPECT_EQ(tumor.at(1259), "41");  // agreeing mates: once
    EXPECT_EQ(tumor.at(1260), "40");  // disagreeing tumor mates: neither
    EXPECT_EQ(normal.at(1259), "41");
    EXPECT_EQ(normal.at(1260), "41");  // the normal keeps the non-reference base

    TempDir ponDir;
    const TNsnvCase pon = run_tnsnv_case(ponDir, s.reference(), {tumorOnly}, {"--detect_pon"});
    ASSERT_EQ(pon.process.status, 0) << pon.process.err;
    EXPECT_EQ(track_values(pon.tracks.at("tumor_depth")).at(1260), "41");
}

// Reads that a noisy-read rule marks still count in the tracks, but their
// bases are no alternate evidence of the final judgement.
TEST(TNsnvCallsPeer, NoisyReadsLeaveTheAlternateCount) {
    const struct Case {
        const char* name;
        int position;
    } cases[] = {{"tagged XT:A:M", 1000}, {"soft-clipped 30 of 100 bases", 1300}, {"mismatches of quality 128", 1600}};
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    for (const Case& c : cases) {
        const char alt = alt_at(s, c.position);
        ASSERT_EQ(s.mutate("t1", c.position, alt, 12), 12);
        std::vector<SamRead*> alts = s.carrying("t1", c.position, alt);
        SamRead* noisy = nullptr;
        for (SamRead* read : alts)
            if (read->offsetAt(c.position) >= 40 && read->offsetAt(c.position) <= 60) noisy = read;
        ASSERT_TRUE(noisy) << c.name;
        if (c.position == 1000) noisy->tags = "XT:A:M";
        if (c.position == 1300) noisy->cigar = "30S70M", noisy->pos += 30;
        if (c.position == 1600)
            for (size_t offset : {5u, 10u, 90u}) noisy->seq[offset] = noisy->seq[offset] == 'A' ? 'C' : 'A';
    }
    const std::string bam = s.bam("case");
    const TNsnvCase run = run_tnsnv_case(dir, s.reference(), {bam}, with_samples({}));
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    const CallStats calls(run.calls);
    const std::map<int, std::string> depth = track_values(run.tracks.at("tumor_depth"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calls.at(c.position, "t_alt_count"), "11");
        EXPECT_EQ(depth.at(c.position), "40");
    }
}

// A read with a deletion across a candidate is a pileup element of quality
// 60 without a base: listed with the position's elements and counted among
// the gap events, but neither final nor in the depth. Its
// indel context follows the read's own bases: a deletion before an
// insertion leaves the insertion's context where the inserted bases are.
TEST(TNsnvCallsPeer, DeletionsAndIndelContext) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    for (int p : {1000, 2000, 2050}) ASSERT_EQ(s.mutate("t1", p, alt_at(s, p), 12), 12);
    // Three reference reads lose the bases 1000 and 1001.
    std::vector<std::string> deleted;
    for (SamRead* read : s.carrying("t1", 1000, s.ref(1000, 1)[0])) {
        const int offset = read->offsetAt(1000);
        if (offset < 20 || offset > 80 || deleted.size() == 3) continue;
        read->cigar = std::to_string(offset) + "M2D" + std::to_string(100 - offset) + "M";
        read->seq = s.ref(read->pos, offset) + s.ref(read->pos + offset + 2, 100 - offset);
        deleted.push_back(read->name);
    }
    ASSERT_EQ(deleted.size(), 3u);
    // 40M2D10M3I47M: the inserted bases are read offsets 50-52, and 2000 is
    // read offset 46 of one read (inside the insertion's context), 2050 read
    // offset 57 of another (outside it).
    for (const int start : {2000 - 48, 2050 - 56}) {
        SamRead read = s.read("indels_" + std::to_string(start), 0, start, "t1");
        read.cigar = "40M2D10M3I47M";
        read.seq = s.ref(start, 40) + s.ref(start + 42, 10) + "TTT" + s.ref(start + 52, 47);
        s.add(read);
    }
    const std::string bam = s.bam("case");
    const TNsnvCase run = run_tnsnv_case(dir, s.reference(), {bam}, with_samples({}), {}, "dbgloc=c1:1000");
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    const CallStats calls(run.calls);
    // The listing of every tumor element at 1000 shows the deletions with
    // quality 60; the final pileup, of aligned bases only, has none of them.
    const std::string& err = run.process.err;
    const size_t all = err.find("c org tumor pileup at 999\n"), final = err.find("c final tumor pileup at 999\n");
    ASSERT_NE(all, std::string::npos);
    ASSERT_NE(final, std::string::npos);
    const std::string allListing = err.substr(all, err.find("Total cnt", all) - all);
    const std::string finalListing = err.substr(final, err.find("Total cnt", final) - final);
    for (const std::string& name : deleted) {
        const size_t line = allListing.find("\n" + name + " ");
        ASSERT_NE(line, std::string::npos) << name;
        EXPECT_NE(allListing.substr(line + name.size() + 1, 8).find(" 60 "), std::string::npos)
            << allListing.substr(line, 40);
        EXPECT_EQ(finalListing.find("\n" + name + " "), std::string::npos) << name;
    }
    EXPECT_EQ(calls.at(1000, "t_del_count"), "3");
    EXPECT_TRUE(has_reason(calls, 1000, "nearby_gap_events"));
    EXPECT_EQ(track_values(run.tracks.at("tumor_depth")).at(1000), "37");
    EXPECT_EQ(calls.at(2000, "t_ins_count"), "1");
    EXPECT_EQ(calls.at(2050, "t_ins_count"), "0");
}

// A contaminant fraction of 0 never suspects contamination; a larger one
// does where the contaminant's reads would explain the tumor LOD.
TEST(TNsnvCallsPeer, Contamination) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    ASSERT_EQ(s.mutate("t1", 1300, alt_at(s, 1300), 4), 4);
    const std::string bam = s.bam("case");
    const struct Case {
        const char* fraction;
        bool suspected;
    } cases[] = {{"0", false}, {"0.1", true}};
    TempDir outs[std::size(cases)];
    std::vector<const TempDir*> dirs;
    std::vector<std::vector<std::string>> groups;
    for (const Case& c : cases) {
        dirs.push_back(&outs[dirs.size()]);
        groups.push_back(with_samples({"--contamination_frac", c.fraction}));
    }
    const std::vector<TNsnvCase> runs = run_tnsnv_cases(dirs, s.reference(), {bam}, groups);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fraction);
        const TNsnvCase& run = runs[i];
        ASSERT_EQ(run.process.status, 0) << run.process.err;
        const CallStats calls(run.calls);
        EXPECT_EQ(calls.at(1300, "contaminant_fraction"), std::string(c.suspected ? "0.100000" : "0.000000"));
        EXPECT_EQ(has_reason(calls, 1300, "possible_contamination"), c.suspected);
    }
}

// Known sites mark a call: dbSNP gives its ID and the DB flag, COSMIC
// clears the germline suspicion of a dbSNP site and the panel of normals'
// rejection; the panel's AC values give the observed count, also when AC is
// the last INFO key.
TEST(TNsnvCallsPeer, KnownSites) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    ASSERT_EQ(s.mutate("t1", 1000, alt_at(s, 1000), 12), 12);
    // 12 normal reads: a heterozygous normal is ruled out by the plain
    // normal LOD, not by the stricter one of a dbSNP site.
    int normalReads = 0;
    std::erase_if(s.reads, [&](const SamRead& read) {
        return read.group == "n1" && read.offsetAt(1000) >= 0 && normalReads++ % 10 >= 3;
    });
    const std::string bam = s.bam("case");
    const std::string site = "c1\t1000\trs77\t" + s.ref(1000, 1) + "\t" + std::string(1, alt_at(s, 1000)) + "\t.\t.\t";
    const std::string dbsnp = known_sites(dir, "dbsnp", {site + "."});
    const std::string cosmic = known_sites(dir, "cosmic", {site + "."});
    const std::string ponLast = known_sites(dir, "pon_last", {site + "AN=10;AC=3,2"});
    const std::string ponFirst = known_sites(dir, "pon_first", {site + "AC=3,2;AN=10"});
    const struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* kind;
        const char* observed;
        const char* reasons;
        const char* id;
    } cases[] = {
        {"dbSNP", {"--dbsnp", dbsnp}, "DBSNP", "0", "germline_risk", "rs77"},
        {"dbSNP and COSMIC", {"--dbsnp", dbsnp, "--cosmic", cosmic}, "DBSNP+COSMIC", "0", "", "rs77"},
        {"panel, AC last", {"--pon", ponLast}, "NOVEL", "5", "seen_in_panel_of_normals", "."},
        {"panel, AC first", {"--pon", ponFirst}, "NOVEL", "5", "seen_in_panel_of_normals", "."},
        {"panel and COSMIC", {"--pon", ponLast, "--cosmic", cosmic}, "COSMIC", "5", "", "."},
    };
    TempDir outs[std::size(cases)];
    std::vector<const TempDir*> dirs;
    std::vector<std::vector<std::string>> groups;
    for (const Case& c : cases) {
        dirs.push_back(&outs[dirs.size()]);
        groups.push_back(with_samples(c.options));
    }
    const std::vector<TNsnvCase> runs = run_tnsnv_cases(dirs, s.reference(), {bam}, groups);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const TNsnvCase& run = runs[i];
        ASSERT_EQ(run.process.status, 0) << run.process.err;
        const CallStats calls(run.calls);
        EXPECT_EQ(calls.at(1000, "dbsnp_site"), c.kind);
        EXPECT_EQ(calls.at(1000, "observed_in_normals_count"), c.observed);
        EXPECT_EQ(calls.at(1000, "failure_reasons"), c.reasons);
        const std::vector<std::string> record = record_at(run.vcf, 1000);
        ASSERT_EQ(record.size(), 11u);
        EXPECT_EQ(record[2], c.id);
        EXPECT_EQ(record[7].find("DB") != std::string::npos, std::string(c.kind).starts_with("DBSNP"));
    }
}

// The tracks are one run of fixedStep values per stretch of touched
// positions, whatever the pieces; with verbose_wiggle_file each value has
// its own fixedStep line.
TEST(TNsnvCallsPeer, TrackLines) {
    TempDir dir;
    Scenario s(dir);
    for (const char* group : {"t1", "n1"}) {
        s.cover(group, 1, 600, 5);
        s.cover(group, 1501, 2000, 5);  // a gap of c1 without reads
    }
    s.cover("t1", 1, 700, 5, "c2");
    const std::string bam = s.bam("case");
    std::map<std::string, std::string> first;
    for (const std::vector<std::string>& driver :
         {std::vector<std::string>{}, {"-t", "3", "--shard_param", "500/100"}, {"-t", "2", "--shard_param", "333/77"}}) {
        TempDir out;
        const TNsnvCase run = run_tnsnv_case(out, s.reference(), {bam}, with_samples({}), driver);
        ASSERT_EQ(run.process.status, 0) << run.process.err;
        if (first.empty()) first = run.tracks;
        EXPECT_EQ(run.tracks, first);
    }
    // c1 from the first read to the gap and after it, then c2.
    for (const auto& [name, text] : first) {
        SCOPED_TRACE(name);
        std::vector<std::string> steps;
        for (const std::string& line : split_text(text, '\n'))
            if (line.starts_with("fixedStep")) steps.push_back(line);
        EXPECT_EQ(steps, (std::vector<std::string>{"fixedStep chrom=c1 start=1 step=1",
                                                   "fixedStep chrom=c1 start=1501 step=1",
                                                   "fixedStep chrom=c2 start=1 step=1"}));
    }
    TempDir verbose;
    const TNsnvCase run = run_tnsnv_case(verbose, s.reference(), {bam}, with_samples({"--verbose_wiggle_file"}),
                                         {"-t", "3", "--shard_param", "500/100"});
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    const std::vector<std::string> lines = split_text(run.tracks.at("tumor_depth"), '\n');
    ASSERT_GT(lines.size(), 3u);
    size_t values = 0;
    for (size_t i = 1; i + 1 < lines.size(); i += 2) {
        EXPECT_TRUE(lines[i].starts_with("fixedStep")) << i;
        EXPECT_FALSE(lines[i + 1].starts_with("fixedStep")) << i;
        ++values;
    }
    EXPECT_EQ(track_values(run.tracks.at("tumor_depth")), track_values(first.at("tumor_depth")));
    EXPECT_EQ(values, track_values(first.at("tumor_depth")).size() + track_values(first.at("tumor_depth"), "c2").size());
}

// Reads of odd shapes are taken or passed over where they lie: every other
// position's calls and track values stay as they were without them.
TEST(TNsnvCallsPeer, OddReadsChangeOnlyTheirOwnPositions) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    s.cover("t1", 1, 700, 5, "c2");
    ASSERT_EQ(s.mutate("t1", 1000, alt_at(s, 1000), 12), 12);
    ASSERT_EQ(s.mutate("t1", 2000, alt_at(s, 2000), 12), 12);
    const std::string clean = s.bam("clean");

    struct Odd {
        SamRead read;
        int first, last;  // the 1-based span it may change
    };
    std::vector<Odd> odd;
    SamRead noQualities = s.read("no_qualities", 0, 1201, "t1");
    noQualities.qual.clear();
    odd.push_back({noQualities, 1201, 1300});
    SamRead allN = s.read("all_n", 0, 1301, "t1");
    allN.seq = std::string(100, 'N');
    odd.push_back({allN, 1301, 1400});
    SamRead qualityZero = s.read("quality_zero", 0x10, 1401, "t1");
    qualityZero.qual = std::string(100, '!');
    odd.push_back({qualityZero, 1401, 1500});
    SamRead longRead = s.read("five_thousand", 0, 2301, "t1");
    longRead.seq += std::string(4900, 'C');
    longRead.qual = std::string(5000, 'A');
    longRead.cigar = "600M4400S";
    longRead.seq.replace(0, 600, s.ref(2301, 600));
    odd.push_back({longRead, 2301, 2900});
    SamRead pastEnd = s.read("past_the_end", 0, 951, "t1", "c2");
    pastEnd.seq = s.ref(951, 50, "c2") + std::string(50, 'A');
    odd.push_back({pastEnd, 951, 1000});
    SamRead clipsOnly = s.read("clips_and_insertion", 0, 1551, "t1");
    clipsOnly.cigar = "50S50I";
    odd.push_back({clipsOnly, 1551, 1551});
    for (const Odd& read : odd) s.add(read.read);
    const std::string withOdd = s.bam("odd");

    TempDir before, after;
    const TNsnvCase plain = run_tnsnv_case(before, s.reference(), {clean}, with_samples({}));
    const TNsnvCase odds = run_tnsnv_case(after, s.reference(), {withOdd}, with_samples({}), {"-t", "3"});
    ASSERT_EQ(plain.process.status, 0) << plain.process.err;
    ASSERT_EQ(odds.process.status, 0) << odds.process.err;
    auto outside = [&](const std::string& contig, int p) {
        for (const Odd& read : odd)
            if (read.read.contig == contig && p >= read.first && p <= read.last) return false;
        return true;
    };
    for (const char* track : {"stdcov", "q20cov", "power", "tumor_depth", "normal_depth"})
        for (const char* contig : {"c1", "c2"}) {
            std::map<int, std::string> was = track_values(plain.tracks.at(track), contig);
            std::map<int, std::string> is = track_values(odds.tracks.at(track), contig);
            std::erase_if(was, [&](const auto& entry) { return !outside(contig, entry.first); });
            std::erase_if(is, [&](const auto& entry) { return !outside(contig, entry.first); });
            EXPECT_EQ(is, was) << track << " " << contig;
        }
    // The reads were taken: one without qualities and a long one count at
    // their bases.
    for (int p : {1250, 2350}) {
        EXPECT_EQ(track_values(plain.tracks.at("tumor_depth")).at(p), "40");
        EXPECT_EQ(track_values(odds.tracks.at("tumor_depth")).at(p), "41");
    }
    EXPECT_EQ(plain.calls, odds.calls);
    EXPECT_TRUE(CallStats(odds.calls).has(1000));
    EXPECT_TRUE(CallStats(odds.calls).has(2000));
}

// A BAM damaged in the middle ends the run with the reader's message and
// status 255, and none of the outputs stays behind.
TEST(TNsnvCallsPeer, DamagedInputLeavesNoOutput) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    s.cover("t1", 1, 700, 5, "c2");
    const std::string bam = s.bam("case");
    std::string bytes = read_file(bam);
    ASSERT_GT(bytes.size(), 10000u);  // many BGZF blocks: the middle one is read mid-run
    for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 16; ++at) bytes[at] = char(bytes[at] ^ 0x5A);
    write_file(bam, bytes);
    TempDir out;
    const TNsnvCase run = run_tnsnv_case(out, s.reference(), {bam}, with_samples({}), {"-t", "2"});
    EXPECT_EQ(run.process.status, 255) << run.process.err;
    EXPECT_TRUE(folder_entries(out.path()).empty());
}

// out_all_allele writes a line for every alternate that reached the end
// (and no VCF record, and no triallelic mark); out_all_locus keeps an
// alternate whose reads are all of base quality 13 or less, which is no
// call otherwise.
TEST(TNsnvCallsPeer, OutAllAlleleAndOutAllLocus) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    const char first = alt_at(s, 1900, 1), second = alt_at(s, 1900, 2), faint = alt_at(s, 1200);
    ASSERT_EQ(s.mutate("t1", 1900, first, 10), 10);
    ASSERT_EQ(s.mutate("t1", 1900, second, 10), 10);
    ASSERT_EQ(s.mutate("t1", 1200, faint, 12), 12);
    for (SamRead* read : s.carrying("t1", 1200, faint)) read->qual[size_t(read->offsetAt(1200))] = '+';  // 10
    const std::string bam = s.bam("case");

    TempDir plainDir, alleleDir, locusDir;
    const std::vector<TNsnvCase> runs =
        run_tnsnv_cases({&plainDir, &alleleDir, &locusDir}, s.reference(), {bam},
                        {with_samples({}), with_samples({"--out_all_allele"}), with_samples({"--out_all_locus"})});
    const TNsnvCase &plain = runs[0], &alleles = runs[1], &loci = runs[2];
    for (const TNsnvCase* run : {&plain, &alleles, &loci}) ASSERT_EQ(run->process.status, 0) << run->process.err;

    const CallStats plainCalls(plain.calls), alleleCalls(alleles.calls), locusCalls(loci.calls);
    EXPECT_EQ(plainCalls.size(), 1u);
    EXPECT_TRUE(has_reason(plainCalls, 1900, "triallelic_site"));
    std::set<std::string> altsAt1900;
    for (const std::vector<std::string>& row : alleleCalls.lines()) {
        ASSERT_EQ(row[1], "1900");
        altsAt1900.insert(row[4]);
        EXPECT_EQ(row[49].find("triallelic_site"), std::string::npos) << row[49];
    }
    EXPECT_EQ(altsAt1900, (std::set<std::string>{std::string(1, first), std::string(1, second)}));
    EXPECT_TRUE(vcf_records(alleles.vcf).empty());

    EXPECT_FALSE(plainCalls.has(1200));
    ASSERT_TRUE(locusCalls.has(1200));
    EXPECT_EQ(locusCalls.at(1200, "alt_allele"), std::string(1, faint));
    EXPECT_TRUE(locusCalls.has(1900));
}

// The parts of a sharded run join to the whole run's outputs: bcftools
// concat joins the VCFs, the tables' data lines and the tracks' values
// follow one another in order.
TEST(TNsnvCallsPeer, ShardedPartsJoinToTheWhole) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    s.cover("t1", 1, 700, 5, "c2");
    s.cover("n1", 1, 700, 5, "c2");
    for (int p : {1000, 1499, 1500, 1501, 2000}) ASSERT_EQ(s.mutate("t1", p, alt_at(s, p), 12), 12);
    ASSERT_EQ(s.mutate("t1", 500, alt_at(s, 500, 1, "c2"), 12, "c2"), 12);
    const std::string bam = s.bam("case");
    TempDir wholeDir;
    const TNsnvCase whole = run_tnsnv_case(wholeDir, s.reference(), {bam}, with_samples({}));
    ASSERT_EQ(whole.process.status, 0) << whole.process.err;
    ASSERT_EQ(CallStats(whole.calls).size(), 6u);

    const std::vector<std::vector<std::string>> shards = {
        {"--shard", "c1:1-1500"}, {"--shard", "c1:1501-3000"}, {"--shard", "c2"}};
    std::vector<std::unique_ptr<TempDir>> parts;
    std::string calls, vcfs;
    std::map<std::string, std::map<int, std::string>> tracks[2];  // c1, c2 values by track
    std::vector<std::string> concat = {"concat", "--no-version"};
    for (const std::vector<std::string>& shard : shards) {
        parts.push_back(std::make_unique<TempDir>());
        const TNsnvCase part = run_tnsnv_case(*parts.back(), s.reference(), {bam}, with_samples({}), shard);
        ASSERT_EQ(part.process.status, 0) << part.process.err;
        const std::vector<std::string> lines = split_text(part.calls, '\n');
        for (size_t i = 2; i < lines.size(); ++i)
            if (!lines[i].empty()) calls += lines[i] + "\n";
        for (const auto& [name, text] : part.tracks)
            for (int c = 0; c < 2; ++c)
                for (const auto& [position, value] : track_values(text, c ? "c2" : "c1"))
                    EXPECT_TRUE(tracks[c][name].emplace(position, value).second) << name << " " << position;
        concat.push_back(parts.back()->file("out.vcf"));
    }
    const std::vector<std::string> wholeLines = split_text(whole.calls, '\n');
    std::string wholeCalls;
    for (size_t i = 2; i < wholeLines.size(); ++i)
        if (!wholeLines[i].empty()) wholeCalls += wholeLines[i] + "\n";
    EXPECT_EQ(calls, wholeCalls);
    for (const auto& [name, text] : whole.tracks) {
        EXPECT_EQ(tracks[0][name], track_values(text, "c1")) << name;
        EXPECT_EQ(tracks[1][name], track_values(text, "c2")) << name;
    }
    const ProcessResult joined = run_process(find_program("bcftools"), concat);
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(vcf_records(joined.out), vcf_records(whole.vcf));
}

// dbgloc lists the working of the positions it names on standard error,
// by the bits of its level, and changes no output.
TEST(TNsnvCallsPeer, DebugRegionsListTheWorking) {
    TempDir dir;
    Scenario s(dir);
    cover_both(s);
    ASSERT_EQ(s.mutate("t1", 1000, alt_at(s, 1000), 12), 12);
    const std::string bam = s.bam("case");
    const std::string dbsnp = known_sites(dir, "dbsnp", {"c1\t1000\trs5\t" + s.ref(1000, 1) + "\tG\t.\t.\t."});
    TempDir plainDir, debugDir;
    const TNsnvCase plain = run_tnsnv_case(plainDir, s.reference(), {bam}, with_samples({"--dbsnp", dbsnp}));
    const TNsnvCase debug = run_tnsnv_case(debugDir, s.reference(), {bam}, with_samples({"--dbsnp", dbsnp}), {},
                                           "dbgloc=c1:1000#7");
    ASSERT_EQ(plain.process.status, 0) << plain.process.err;
    ASSERT_EQ(debug.process.status, 0) << debug.process.err;
    EXPECT_EQ(debug.calls, plain.calls);
    EXPECT_EQ(debug.tracks, plain.tracks);
    EXPECT_EQ(debug.vcf, plain.vcf);
    for (const char* line :
         {"debugLevel=7 at c1:999\n", "dbsnp event c1:999-1000\n", "single reads in c1:0-1000 ", "overlaps reads in c1:",
          "c final tumor pileup at 999\n", "c calc contaminant likelihood at locus 999 alt ", "likelihood after update with base ",
          "c normal likelihood at locus 999 alt ", "refHetHom[]=", "c t2 pileup at 999 for alt ", "c forwardOffset at locus 999 alt ",
          "candidate score = ", "Total cnt = 40\n"})
        EXPECT_NE(debug.process.err.find(line), std::string::npos) << line;
    // Only the named position is listed.
    EXPECT_EQ(debug.process.err.find("debugLevel=7 at c1:998"), std::string::npos);
    EXPECT_EQ(plain.process.err.find("debugLevel="), std::string::npos);
}
