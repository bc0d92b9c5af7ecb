// Active-region trimming: the spans, the padding rule, the haplotype cut with
// its de-duplication, the debug report and the logged errors.
#include "algo/assembler/ActiveRegionTrimmer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/assembler/align/AlignTestSupport.h"
#include "base/Logger.h"

namespace {

// Runs trimActiveRegion on small in-memory haplotypes and compares the regions, CIGARs, report
// text and captured stderr with fixed expectations. Region builds and owns the input haplotypes,
// trim() makes the call and gathers its outputs in a Trimmed, and spans() writes the lines a
// report is expected to begin with. The test for inputs with nothing to trim calls the function
// directly, because it has to fill the outputs beforehand to see that they stay untouched. Spans
// are half-open, so an index into the unedited reference bases is the position minus the start of
// the Region.
const char* const contig = "chr1";

// A substitution at pos; or length bases inserted, or deleted, after the
// anchor base at pos.
struct Variant {
    // The letters 'I' and 'D' are copied into the CIGAR text as they stand; Region::add treats
    // whatever is neither 'S' nor 'I' as a deletion.
    char kind;  // 'S', 'I' or 'D'
    int32_t pos;
    // Not read for 'S', which always changes a single base.
    int32_t length = 1;
};

// The reference haplotype over [refStart, refStop) and candidate haplotypes
// against it, listed as the result set lists them: the reference first.
class Region {
public:
    // The bases come from a linear congruential generator with a fixed seed, so every run, and
    // every Region of the same length, gets the same sequence. Expectations may therefore depend
    // on it, but a test that needs a certain base at a position has to set it through at() and
    // refresh().
    Region(int32_t refStart, int32_t refStop) : start_(refStart) {
        uint32_t state = 12345;
        for (int32_t i = refStart; i < refStop; ++i) {
            state = state * 1103515245u + 12345u;
            bases_ += "ACGT"[(state >> 16) & 3];
        }
        ref = add(bases_, std::to_string(bases_.size()) + "M", true);
    }

    // The reference base at pos.
    char& at(int32_t pos) { return bases_[pos - start_]; }
    // Rebuilds the reference haplotype after the reference bases changed.
    void refresh() { std::copy(bases_.begin(), bases_.end(), ref->bases); }

    // The location always spans the whole reference, whatever the length of bases, so a haplotype
    // can be given a CIGAR or bases that don't fill its span. storage_ owns the haplotype while
    // list holds a plain pointer, which lets tests reorder or clear list without freeing anything.
    Haplotype* add(const std::string& bases, const std::string& cigar, bool isRef = false) {
        auto hap = std::make_unique<Haplotype>(bases.data(), bases.size(), isRef);
        hap->genomeLoc = {0, start_, start_ + int32_t(bases_.size()), contig};
        hap->cigar = cigarOf(cigar);
        list.push_back(hap.get());
        storage_.push_back(std::move(hap));
        return list.back();
    }

    // Applies the variants from left to right, so they must be sorted by position and must not
    // overlap: done and shift only describe what lies before the current one. With a start of 900
    // and 500 bases, an insertion of 2 at 1149 has offset 249 and gives 250M2I250M; a deletion of
    // 10 at 995 has offset 95 and gives 96M10D394M.
    Haplotype* add(const std::vector<Variant>& variants) {
        std::string bases = bases_;
        std::string cigar;
        int32_t done = 0;  // reference bases covered by the CIGAR so far
        int32_t shift = 0;  // haplotype offset minus reference offset
        for (const Variant& v : variants) {
            const int32_t offset = v.pos - start_;
            if (v.kind == 'S') {
                char& base = bases[offset + shift];
                // The new base differs from the old one whichever that was. No CIGAR element is
                // written, as the substituted base falls into the next M run.
                base = base == 'A' ? 'C' : 'A';
                continue;
            }
            // The M run includes the anchor base, hence the + 1; the indel starts right behind it.
            cigar += std::to_string(offset + 1 - done) + "M" + std::to_string(v.length) + v.kind;
            done = offset + 1;
            if (v.kind == 'I') {
                bases.insert(size_t(offset + 1 + shift), std::string(size_t(v.length), 'T'));
                shift += v.length;
            } else {
                bases.erase(size_t(offset + 1 + shift), size_t(v.length));
                // Deleted bases use up reference too, so the next M run has to start behind them.
                // An insertion uses none and leaves done at the anchor's end.
                done += v.length;
                shift -= v.length;
            }
        }
        cigar += std::to_string(int32_t(bases_.size()) - done) + "M";
        return add(bases, cigar);
    }

    Haplotype* ref = nullptr;
    std::vector<Haplotype*> list;

private:
    int32_t start_;
    std::string bases_;
    std::vector<std::unique_ptr<Haplotype>> storage_;
};

// The outputs of one trimActiveRegion call. It owns the trimmed haplotypes, so they outlive the
// call and are freed with it.
struct Trimmed {
    GenomeLoc region;
    GenomeLoc padded;
    std::vector<std::unique_ptr<const Haplotype>> haplotypes;
    std::string report;

    // Bases, CIGAR and a reference mark in one string, so that a single comparison covers all
    // three. The length is passed explicitly instead of relying on a terminator.
    std::string text(size_t i) const {
        const Haplotype& h = *haplotypes[i];
        return std::string(h.bases, h.length) + " " + h.cigar.toString() + (h.isRef ? " ref" : "");
    }
};

// Passes a null report stream when debug is false. The raw pointers that come back are put into
// unique_ptrs, since the trimmed haplotypes belong to the caller. The 100 is the region padding,
// the upper limit of the padding around the trimmed region.
Trimmed trim(const Region& region, const GenomeLoc& activeRegion, bool emitRefConfidence = false,
             bool debug = true, const TrimmingSettings& settings = TrimmingSettings()) {
    Trimmed out;
    std::vector<const Haplotype*> haplotypes;
    char* text = nullptr;
    size_t size = 0;
    FILE* report = debug ? open_memstream(&text, &size) : nullptr;
    trimActiveRegion(activeRegion, 100, settings, region.ref, region.list, out.region, out.padded, haplotypes,
                     emitRefConfidence, report);
    if (report) {
        // open_memstream sets text and size reliably only on a flush or close, so the stream is
        // closed before they are read. The buffer is malloc'ed, hence free().
        fclose(report);
        out.report.assign(text, size);
        free(text);
    }
    for (const Haplotype* h : haplotypes) out.haplotypes.emplace_back(h);
    return out;
}

// Only the spans and the padding vary. The haplotype lines that follow them in a report are left
// to the caller.
std::string spans(const char* callable, int padding, const char* maxSpan, const char* extended,
                  const char* trimmed, const char* padded) {
    char text[512];
    snprintf(text, sizeof text,
             "after trimm :\ncallableSpan : chr1:%s\npadding      : %d\nmaxSpan      : chr1:%s\n"
             "extendedSpan : chr1:%s\nactive region chr1:%s\nextened active region chr1:%s\n",
             callable, padding, maxSpan, extended, trimmed, padded);
    return text;
}

// The tests below count on these defaults: 25 widens the active region [1000, 1300) to the
// 975-1325 seen as maxSpan, and 20 turns a substitution at 1150 into 1130-1171.
TEST(ActiveRegionTrimmer, StartUpSettings) {
    const TrimmingSettings startUp;
    EXPECT_EQ(startUp.maxRegionExtension, 25);
    EXPECT_EQ(startUp.snpPadding, 20);
    EXPECT_EQ(startUp.indelPadding, 150);
}

// The spans of each case, read from the report's first lines, and the two
// regions the caller receives. The active region is [1000, 1300) over a
// reference haplotype of [900, 1400) unless a case says otherwise.
TEST(ActiveRegionTrimmer, SpansAndPaddingRule) {
    // Each row traces one input through the chain of spans: callable, widened by padding and
    // limited by maxSpan, gives extended; from that come the trimmed region and, around it, the
    // padded one.
    struct Case {
        const char* name;
        std::vector<Variant> variants;  // one alternate haplotype each
        bool emitRefConfidence;
        int32_t snpPadding;
        // The span of the events that overlap the active region, or the active region itself when
        // none does. Substitutions at 999 and 1300 only touch [1000, 1300), so that row expects
        // 1000-1300.
        const char* callable;
        // snpPadding, or 150 as soon as an indel counts.
        int padding;
        // The active region widened by 25 on both sides, but kept within the reference haplotype:
        // 975-1310 when that ends at 1310, and 0-335 for an active region that starts at 10.
        const char* maxSpan;
        // callable widened by padding and cut to maxSpan: 995-1006 with 150 would reach 845-1156
        // and becomes 975-1156.
        const char* extended;
        // extended cut to the active region; with reference confidence the callable span itself,
        // without padding.
        const char* trimmed;
        // The trimmed region widened equally on both sides by the larger distance to the ends of
        // extended, at most 100. For the substitution at 1005, extended is 985-1026 and trimmed
        // 1000-1026; the distances are 15 and 0, so 15 on both sides gives 985-1041.
        const char* padded;
        // Last in the struct, so that rows using the usual coordinates can leave them out.
        int32_t refStart = 900, refStop = 1400, activeStart = 1000, activeStop = 1300;
    } cases[] = {
        {"snp", {{'S', 1150}}, false, 20, "1150-1151", 20, "975-1325", "1130-1171", "1130-1171", "1130-1171"},
        {"snp, reference confidence", {{'S', 1150}}, true, 20, "1150-1151", 20, "975-1325", "1130-1171",
         "1150-1151", "1130-1171"},
        {"snp near the start", {{'S', 1005}}, false, 20, "1005-1006", 20, "975-1325", "985-1026", "1000-1026",
         "985-1041"},
        {"insertion", {{'I', 1149}}, false, 20, "1149-1150", 150, "975-1325", "999-1300", "1000-1300",
         "999-1301"},
        {"insertion, reference confidence: the region padding stops at 100", {{'I', 1149}}, true, 20,
         "1149-1150", 150, "975-1325", "999-1300", "1149-1150", "1049-1250"},
        {"event outside", {{'S', 990}}, false, 20, "1000-1300", 20, "975-1325", "980-1320", "1000-1300",
         "980-1320"},
        {"events next to both ends", {{'S', 999}, {'S', 1300}}, false, 20, "1000-1300", 20, "975-1325",
         "980-1320", "1000-1300", "980-1320"},
        {"two snps", {{'S', 1100}, {'S', 1200}}, false, 20, "1100-1201", 20, "975-1325", "1080-1221", "1080-1221",
         "1080-1221"},
        {"deletion over the start", {{'D', 995, 10}}, false, 20, "995-1006", 150, "975-1325", "975-1156",
         "1000-1156", "975-1181"},
        {"reference ends early", {{'S', 1295}}, false, 20, "1295-1296", 20, "975-1310", "1275-1310", "1275-1300",
         "1265-1310", 900, 1310},
        {"contig start", {{'S', 15}}, false, 20, "15-16", 20, "0-335", "0-36", "10-36", "0-46", 0, 410, 10, 310},
        // A tumor/normal caller in the run widens the padding without indels.
        {"snp, padding 50", {{'S', 1150}}, false, 50, "1150-1151", 50, "975-1325", "1100-1201", "1100-1201",
         "1100-1201"},
        {"snp, reference confidence, padding 50", {{'S', 1150}}, true, 50, "1150-1151", 50, "975-1325",
         "1100-1201", "1150-1151", "1100-1201"},
        {"snp near the start, padding 50", {{'S', 1005}}, false, 50, "1005-1006", 50, "975-1325", "975-1056",
         "1000-1056", "975-1081"},
        {"insertion, padding 50", {{'I', 1149}}, false, 50, "1149-1150", 150, "975-1325", "999-1300",
         "1000-1300", "999-1301"},
        {"event outside, padding 50", {{'S', 990}}, false, 50, "1000-1300", 50, "975-1325", "975-1325",
         "1000-1300", "975-1325"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrimmingSettings settings;
        settings.snpPadding = c.snpPadding;
        Region region(c.refStart, c.refStop);
        for (const Variant& v : c.variants) region.add(std::vector<Variant>{v});
        const Trimmed out = trim(region, {0, c.activeStart, c.activeStop, contig}, c.emitRefConfidence, true, settings);
        // With fewer than two trimmed haplotypes no report is written, and the comparison below
        // would fail without showing the cause.
        ASSERT_GE(out.haplotypes.size(), 2u);
        const std::string expected = spans(c.callable, c.padding, c.maxSpan, c.extended, c.trimmed, c.padded);
        // Only the beginning is compared, as the haplotype lines that follow depend on the
        // generated bases.
        EXPECT_EQ(out.report.substr(0, expected.size()), expected);
        EXPECT_EQ(out.region.toString(), std::string("chr1:") + c.trimmed);
        EXPECT_EQ(out.padded.toString(), std::string("chr1:") + c.padded);
    }
}

TEST(ActiveRegionTrimmer, ReportListsTheReferenceViewAndTheTrimmedHaplotypesInSetOrder) {
    Region region(900, 1400);
    // A fixed 'C' makes the substitution produce an 'A', so the alternate sorts ahead of the
    // reference whatever the generator gave. refresh() carries the change into the reference
    // haplotype, and it must come before add(), which starts from the changed bases.
    region.at(1150) = 'C';
    region.refresh();
    Haplotype* alt = region.add(std::vector<Variant>{{'S', 1150}});  // A at 1150: before the reference
    // A score on the input only: the report expects 0 for the trimmed haplotype, so scores are not
    // carried over.
    alt->score = 1.5;
    const Trimmed out = trim(region, {0, 1000, 1300, contig});
    ASSERT_EQ(out.haplotypes.size(), 2u);
    // 230 is 1130 - 900 and 41 is 1171 - 1130; the substitution then sits at index 1150 - 1130 =
    // 20.
    const std::string refBases(region.ref->bases + 230, 41);
    std::string altBases = refBases;
    altBases[20] = 'A';
    const std::string loc = "GenomeLoc=chr1:1130-1171";
    EXPECT_EQ(out.report, spans("1150-1151", 20, "975-1325", "1130-1171", "1130-1171", "1130-1171") +
                              "refHaplotype : bases=" + refBases + ",len=41," + loc +
                              ",isRef=t,score=0*.001,cigar=41M,events=EventMap{}\n"
                              "0 : bases=" + altBases + ",len=41," + loc +
                              ",isRef=f,score=0*.001,cigar=41M,events=EventMap{chr1:1150-1151/A,}\n"
                              "1 : bases=" + refBases + ",len=41," + loc +
                              ",isRef=t,score=0*.001,cigar=41M,events=EventMap{}\n");
    EXPECT_EQ(out.haplotypes[0]->genomeLoc.toString(), "chr1:1130-1171");
    EXPECT_TRUE(out.haplotypes[0]->ownsBases);
}

TEST(ActiveRegionTrimmer, HaplotypeCutKeepsAnInsertionInside) {
    Region region(900, 1400);
    region.add(std::vector<Variant>{{'I', 1149, 2}});
    const Trimmed out = trim(region, {0, 1000, 1300, contig});
    EXPECT_EQ(out.padded.toString(), "chr1:999-1301");
    ASSERT_EQ(out.haplotypes.size(), 2u);  // the longer one last
    // The padded region starts at offset 999 - 900 = 99 and is 302 bases long. The insertion
    // follows 1149, so 151 bases (999 to 1149) precede it and 151 (1150 to 1300) follow.
    EXPECT_EQ(out.text(0), std::string(region.ref->bases + 99, 302) + " 302M ref");
    EXPECT_EQ(out.text(1), std::string(region.ref->bases + 99, 151) + "TT" + std::string(region.ref->bases + 250, 151) +
                               " 151M2I151M");
}

// Beside the reference and the substitution that sets the padded region,
// one haplotype with an indel outside the active region near an end of the
// padded region, and a substitution that keeps it apart from the reference
// there: the CIGARs of what comes out, in the set's order.
TEST(ActiveRegionTrimmer, HaplotypeCutAtThePaddedEnds) {
    struct Case {
        const char* name;
        // Sets the padded region on its own: 1295 with padding 20 gives 1275-1316, cut to
        // 1275-1300 by the active region, and the larger distance of 16 on both sides gives
        // 1259-1316, 57 bases.
        int32_t snp;
        // Its substitution lies outside the active region but inside the padded one. Without it, a
        // haplotype whose indel is cut away would equal the reference and collapse into it, which
        // would look the same as being dropped.
        std::vector<Variant> indelHaplotype;
        // Two entries mean that the indel haplotype was dropped, three that it survived. An
        // insertion after 1314 leaves 56 bases in front (1259 to 1314) and one behind, hence
        // 56M3I1M.
        const char* cigars;
    } cases[] = {
        // The padded region [985, 1041).
        {"deletion over the padded start: dropped", 1005, {{'D', 980, 10}, {'S', 995}}, "56M 56M"},
        {"insertion at the padded start: dropped", 1005, {{'I', 984, 3}, {'S', 995}}, "56M 56M"},
        {"insertion before the padded start: cut away", 1005, {{'I', 983, 3}, {'S', 995}}, "56M 56M 56M"},
        {"deletion before the padded start: cut away", 1005, {{'D', 975, 5}, {'S', 995}}, "56M 56M 56M"},
        // The padded region [1259, 1316).
        {"deletion over the padded stop: dropped", 1295, {{'S', 1305}, {'D', 1310, 10}}, "57M 57M"},
        {"deletion from the last padded base: dropped", 1295, {{'S', 1305}, {'D', 1314, 5}}, "57M 57M"},
        {"deletion after the padded stop: cut away", 1295, {{'S', 1305}, {'D', 1315, 5}}, "57M 57M 57M"},
        {"insertion after the padded stop: cut away", 1295, {{'S', 1305}, {'I', 1315, 3}}, "57M 57M 57M"},
        {"insertion before the last padded base: kept", 1295, {{'S', 1305}, {'I', 1314, 3}}, "57M 57M 56M3I1M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region region(900, 1400);
        region.add(std::vector<Variant>{{'S', c.snp}});
        region.add(c.indelHaplotype);
        // Dropping a haplotype over an indel at the edge is an ordinary outcome, so nothing may be
        // logged for it.
        testing::internal::CaptureStderr();
        const Trimmed out = trim(region, {0, 1000, 1300, contig}, false, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::string cigars;
        for (const auto& h : out.haplotypes) cigars += (cigars.empty() ? "" : " ") + h->cigar.toString();
        EXPECT_EQ(cigars, c.cigars);
    }
}

TEST(ActiveRegionTrimmer, EqualBasesCollapseAndTheFirstInInputOrderWins) {
    Region region(900, 1400);
    // Not the reference, but the same bases inside [1130, 1171), ahead of it.
    Haplotype* lookalike = region.add(std::vector<Variant>{{'S', 1390}});
    // Puts the lookalike ahead of the reference, which the constructor had listed first.
    std::swap(region.list[0], region.list[1]);
    // The = run marks the lookalike, as equal bases alone could not tell which of the two
    // survived. The cut starts at offset 230, so 20 of the 250 M remain, followed by 21 of the =
    // run.
    lookalike->cigar = cigarOf("250M250=");
    region.add(std::vector<Variant>{{'S', 1150}});
    // Equals the previous haplotype within [1130, 1171), since 950 lies outside: four inputs
    // become two.
    region.add(std::vector<Variant>{{'S', 950}, {'S', 1150}});
    const Trimmed out = trim(region, {0, 1000, 1300, contig});
    ASSERT_EQ(out.haplotypes.size(), 2u);
    // Which of the two sorts first depends on the generated bases, so the survivor is found by its
    // base at 1150: index 20 in the cut, 250 in the whole reference.
    const bool lookalikeFirst = out.haplotypes[0]->bases[20] == region.ref->bases[250];
    const Haplotype& survivor = *out.haplotypes[lookalikeFirst ? 0 : 1];
    EXPECT_FALSE(survivor.isRef);
    EXPECT_EQ(survivor.cigar.toString(), "20M21=");
    EXPECT_EQ(out.region.toString(), "chr1:1130-1171");
}

// Three of the inputs can't be cut and must each log one error, in input order, without stopping
// the others. The reference, the substitution at 1150 and the haplotype clipped beyond the padded
// region remain.
TEST(ActiveRegionTrimmer, FailingHaplotypesAreLoggedAndPassedOver) {
    Region region(900, 1400);
    const std::string refBases(region.ref->bases, 500);
    region.add(std::vector<Variant>{{'S', 1150}});
    region.add(refBases, "");                              // no CIGAR
    region.add(refBases.substr(0, 100), "100M");           // ends before the padded region
    region.add("NNNNNNNNNN" + refBases.substr(0, 490), "10S490M");  // a clip before the padded end
    std::string clippedLate = refBases;
    // Guarantees a mismatch at 1160, which makes the callable span 1150-1161 and, with padding 20,
    // the region 1130-1181.
    clippedLate[1160 - 900] = clippedLate[1160 - 900] == 'G' ? 'T' : 'G';
    // 480M reaches position 1380, well past 1181, so the cut is complete before the clip is met.
    region.add(clippedLate, "480M20S");  // the clip lies beyond the padded region
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Trimmed out = trim(region, {0, 1000, 1300, contig});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(out.haplotypes.size(), 3u);
    EXPECT_EQ(out.region.toString(), "chr1:1130-1181");  // the SNP at 1160 joins the span
    const char* expected[] = {" Trimmer ERROR:aln_start < 0 || aln_end < 0\n",
                              " Trimmer ERROR:aln_start < 0 || aln_end < 0\n",
                              " Trimmer ERROR:Unsupported cigar operator in trimCigar\n"};
    size_t from = 0;
    for (const char* line : expected) {
        const size_t at = err.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << " in\n" << err;
        // Moving past the last match enforces the order, and it makes the second of the two
        // identical lines match a separate occurrence.
        from = at + 1;
    }
    EXPECT_EQ(err.find(" Trimmer ERROR:", from), std::string::npos) << err;
}

TEST(ActiveRegionTrimmer, NothingToTrimLeavesTheOutputsAlone) {
    // Recognizable contents for both outputs, so that any write to them shows up in toString().
    const GenomeLoc callerSet{7, 1, 2, "set"};
    struct Case {
        const char* name;
        bool withReference;
        std::vector<Variant> variants;  // one haplotype each, after the reference
        bool listed;                    // the haplotypes are handed over
    } cases[] = {
        {"no haplotype and no reference haplotype, as without assembly", false, {}, false},
        {"no haplotype", true, {{'S', 1150}}, false},
        {"no event", true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region region(900, 1400);
        for (const Variant& v : c.variants) region.add(std::vector<Variant>{v});
        // Empties the list only; region.ref stays valid because the Region still owns the
        // haplotype.
        if (!c.listed) region.list.clear();
        GenomeLoc trimmed = callerSet, padded = callerSet;
        std::vector<const Haplotype*> haplotypes;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The report goes to stderr here, so one empty capture shows that neither a report nor a
        // logged error was written.
        trimActiveRegion({0, 1000, 1300, contig}, 100, TrimmingSettings(), c.withReference ? region.ref : nullptr,
                         region.list,
                         trimmed, padded, haplotypes, false, stderr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(haplotypes.empty());
        EXPECT_EQ(trimmed.toString(), "set:1-2");
        EXPECT_EQ(padded.toString(), "set:1-2");
    }
}

TEST(ActiveRegionTrimmer, ReportOnlyWithTwoTrimmedHaplotypes) {
    // Events outside the padded region [980, 1320) still trim, to one haplotype.
    Region region(900, 1400);
    // 1399 is the last reference base, outside [980, 1320), so the cut haplotype equals the
    // reference and collapses into it. The regions are still set, with the whole active region as
    // callable span.
    region.add(std::vector<Variant>{{'S', 1399}});
    const Trimmed out = trim(region, {0, 1000, 1300, contig});
    EXPECT_EQ(out.report, "");
    ASSERT_EQ(out.haplotypes.size(), 1u);
    EXPECT_TRUE(out.haplotypes[0]->isRef);
    EXPECT_EQ(out.region.toString(), "chr1:1000-1300");
    EXPECT_EQ(out.padded.toString(), "chr1:980-1320");
}

TEST(ActiveRegionTrimmer, ReportOnlyWithADebugStream) {
    Region region(900, 1400);
    region.add(std::vector<Variant>{{'S', 1150}});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Without a stream the trimming itself must be unchanged: still two haplotypes, and nothing on
    // stdout or stderr instead.
    const Trimmed out = trim(region, {0, 1000, 1300, contig}, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(out.haplotypes.size(), 2u);
}

// The tag is part of the error lines that the test of failing haplotypes searches for.
TEST(ActiveRegionTrimmer, LoggerIsTaggedTrimmer) {
    const Logger& logger = trimmer_logger();
    EXPECT_STREQ(logger.tag, "Trimmer");
    EXPECT_EQ(logger.level, 2);
}

}  // namespace
