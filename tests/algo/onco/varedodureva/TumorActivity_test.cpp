// The screening test of the tumor/normal caller on reads made by hand over
// a ten-base window: the counts, the tumor and normal LODs against their
// closed forms, the flag each test gives and the reads each pass leaves out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/onco/varedodureva/TumorActivity.h"
#include "algo/vcall/SiteTestSupport.h"
#include "support/TestSupport.h"

namespace {
using site_test::read_spec;
using site_test::TestReads;

constexpr Locus START = 1000;
const std::string REF = "ACGTACGTAC";
constexpr int TUMOR = 0, NORMAL = 1;
constexpr size_t SITE = 5;  // reference 'C'

// Reads over the window, tumor or normal, each with the reference bases but
// for the base at SITE.
struct Window {
    TestReads made{2};
    ReadList reads;
    ActivitySettings settings;
    TumorActivity activity;

    Window() {
        settings.tumor_sample = TUMOR;
        settings.normal_sample = NORMAL;
    }
    void add(int sample, char siteBase, int copies = 1, const std::string& qual = "") {
        std::string seq = REF;
        seq[SITE] = siteBase;
        for (int i = 0; i < copies; ++i) reads.push_back(made.add(read_spec(int32_t(START), "10M", seq, 60, 0, qual), sample));
    }
    void addSpec(const RecordSpec& spec, int sample) { reads.push_back(made.add(spec, sample)); }
    const LocusActivity& score(const std::string& ref = REF) {
        activity.reset(START, ref.size());
        activity.score(reads, ref.data(), settings);
        return activity.locus_stats[SITE];
    }
    int32_t flag(size_t j = SITE) const { return activity.locus_flags[j]; }
};

// The tumor LOD of n counted observations of which a are non-reference, as
// the screening model of quality 30 gives it.
double tumor_lod(int n, int a) {
    const double e = 1e-3, f = double(a) / n;
    return (n - a) * (std::log10(f * e / 3 + (1 - f) * (1 - e)) - std::log10(1 - e)) +
           a * (std::log10(f * (1 - e) + (1 - f) * (1 - e) / 3) - std::log10(e / 3));
}

TEST(TumorActivity, TumorLodAndItsTest) {
    struct Case {
        int observations, alternates;
        double lod;  // the figures users see in the per-locus lines
        int32_t flag;
    } cases[] = {
        {20, 2, 5.33, LOCUS_CANDIDATE},
        {10, 1, 2.67, LOCUS_LOW_TUMOR_LOD},
        {40, 2, 5.24, LOCUS_CANDIDATE},
        {40, 1, 2.59, LOCUS_LOW_TUMOR_LOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.alternates) + " of " + std::to_string(c.observations));
        Window w;
        w.add(TUMOR, 'C', c.observations - c.alternates);
        w.add(TUMOR, 'T', c.alternates);
        const LocusActivity& site = w.score();
        EXPECT_EQ(site.ref_count, c.observations - c.alternates);
        EXPECT_EQ(site.alt_count, c.alternates);
        EXPECT_EQ(site.depth, c.observations);
        EXPECT_DOUBLE_EQ(site.alt_frac, double(c.alternates) / c.observations);
        EXPECT_NEAR(site.tumor_lod, tumor_lod(c.observations, c.alternates), 1e-9);
        EXPECT_NEAR(site.tumor_lod, c.lod, 0.005);
        EXPECT_EQ(w.flag(), c.flag);
        // Positions where every read agrees stop at the fraction test.
        EXPECT_EQ(w.flag(SITE - 1), LOCUS_LOW_FRACTION);
    }
}

TEST(TumorActivity, NormalTestRejectsWhatTheNormalExplains) {
    struct Case {
        const char* name;
        int normalRef, normalAlt;
        bool hasNormal;
        double lod;  // NaN: not checked
        int32_t flag;
    } cases[] = {
        {"three reference observations", 3, 0, true, 0.90, LOCUS_NORMAL},
        {"four reference observations", 4, 0, true, 1.20, LOCUS_CANDIDATE},
        // A normal LOD far above 1: the count alone decides.
        {"four non-reference among many", 100, 4, true, 16.89, LOCUS_NORMAL},
        {"three non-reference among many", 100, 3, true, 20.19, LOCUS_CANDIDATE},
        {"no normal read over it", 0, 0, true, NAN, LOCUS_CANDIDATE},
        {"tumor only", 3, 0, false, NAN, LOCUS_CANDIDATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        if (!c.hasNormal) w.settings.normal_sample = -1;
        w.add(TUMOR, 'C', 18);
        w.add(TUMOR, 'T', 2);
        w.add(NORMAL, 'C', c.normalRef);
        w.add(NORMAL, 'T', c.normalAlt);
        const LocusActivity& site = w.score();
        EXPECT_EQ(w.flag(), c.flag);
        if (!std::isnan(c.lod)) {
            EXPECT_NEAR(site.normal_lod, c.lod, 0.005);
        }
        if (c.hasNormal) {
            EXPECT_EQ(site.normal_alt_count, c.normalAlt);
            EXPECT_EQ(site.depth, 20 + c.normalRef + c.normalAlt);
            EXPECT_EQ(site.flags & 1u, c.normalRef + c.normalAlt > 0 ? 1u : 0u);
        }
        // The normal pass visits only the positions the tumor test left:
        // elsewhere the normal reads add no depth.
        EXPECT_EQ(w.activity.locus_stats[SITE - 1].depth, 20);
    }
}

TEST(TumorActivity, FlagsOfTheFirstTests) {
    {
        Window w;  // a reference N, whatever the reads show
        w.add(TUMOR, 'T', 10);
        std::string ref = REF;
        ref[SITE] = 'N';
        w.score(ref);
        EXPECT_EQ(w.flag(), LOCUS_NOT_ACGT);
    }
    {
        Window w;  // no read at all
        w.score();
        EXPECT_EQ(w.flag(), LOCUS_NO_TUMOR_DATA);
    }
    {
        Window w;  // only normal reads, and tumor reads of too low mapping quality
        w.add(NORMAL, 'T', 10);
        w.addSpec(read_spec(int32_t(START), "10M", REF, 19), TUMOR);
        const LocusActivity& site = w.score();
        EXPECT_EQ(w.flag(), LOCUS_NO_TUMOR_DATA);
        EXPECT_EQ(site.depth, 0);
    }
    {
        Window w;  // qualities at min_base_qual add depth but no observation
        w.add(TUMOR, 'T', 5, std::string(10, char(33 + 10)));
        const LocusActivity& site = w.score();
        EXPECT_EQ(w.flag(), LOCUS_NO_TUMOR_DATA);
        EXPECT_EQ(site.depth, 5);
    }
    {
        Window w;  // a fraction below min_tumor_allele_frac
        w.settings.min_tumor_allele_frac = 0.2f;
        w.add(TUMOR, 'C', 9);
        w.add(TUMOR, 'T', 1);
        w.score();
        EXPECT_EQ(w.flag(), LOCUS_LOW_FRACTION);
    }
}

// A deletion is a non-reference observation of quality 30: counted while
// min_base_qual is below 30, always in the depth.
TEST(TumorActivity, DeletionsCountUnderQualityThirty) {
    for (uint32_t minBaseQual : {10u, 29u, 30u}) {
        SCOPED_TRACE(minBaseQual);
        Window w;
        w.settings.min_base_qual = minBaseQual;
        const std::string qual(9, char(33 + 40));
        for (int i = 0; i < 4; ++i)
            w.addSpec(read_spec(int32_t(START), "5M1D4M", REF.substr(0, 5) + REF.substr(6), 60, 0, qual), TUMOR);
        const LocusActivity& site = w.score();
        EXPECT_EQ(site.depth, 4);
        EXPECT_EQ(site.alt_count, minBaseQual < 30 ? 4 : 0);
    }
}

// The bases beside an insertion, a deletion or a soft clip disagree with the
// reference about what follows; the window's own edges do not.
TEST(TumorActivity, BlockEdgesNextToEventsAreNonReference) {
    struct Case {
        const char* cigar;
        std::string seq;
        std::vector<size_t> nonReference;  // window indexes
    } cases[] = {
        {"10M", REF, {}},
        {"3M2I7M", REF.substr(0, 3) + "GG" + REF.substr(3), {2, 3}},
        {"4M1D5M", REF.substr(0, 4) + REF.substr(5), {3, 5}},
        {"2S8M", "TT" + REF.substr(2), {2}},
        {"8M2S", REF.substr(0, 8) + "TT", {7}},
        {"6M2H", REF.substr(0, 6), {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cigar);
        Window w;
        const int32_t pos = c.cigar[1] == 'S' ? int32_t(START) + 2 : int32_t(START);
        w.addSpec(read_spec(pos, c.cigar, c.seq), TUMOR);
        w.score();
        std::vector<size_t> found;
        for (size_t j = 0; j < REF.size(); ++j)
            if (w.activity.locus_stats[j].alt_count) found.push_back(j);
        // A deleted position is an observation too.
        if (std::string(c.cigar) == "4M1D5M") found.erase(std::find(found.begin(), found.end(), 4));
        EXPECT_EQ(found, c.nonReference);
    }
}

// A forward read of a proper pair whose fragment is shorter than 100 bases
// is observed up to its template's end; a longer fragment is not narrowed.
TEST(TumorActivity, ShortFragmentsAreObservedUpToTheTemplateEnd) {
    struct Case {
        int32_t isize;
        uint16_t flag;
        int observed;
    } cases[] = {
        {4, 0x1 | 0x20, 5},        // positions START .. START + 4
        {150, 0x1 | 0x20, 10},     // not a short fragment
        {4, 0x1 | 0x8 | 0x20, 10}, // mate unmapped
        {4, 0x1, 10},              // both mates forward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isize);
        Window w;
        RecordSpec spec = read_spec(int32_t(START), "10M", REF, 60, c.flag);
        spec.mtid = 0;
        spec.mpos = int32_t(START);
        spec.isize = c.isize;
        w.addSpec(spec, TUMOR);
        w.score();
        int observed = 0;
        for (const LocusActivity& locus : w.activity.locus_stats) observed += locus.depth;
        EXPECT_EQ(observed, c.observed);
    }
}
// What dbgloc shows of the activity: per read and base (level bit 0x80) the
// observations of each pass, per position (0x40) the LODs and the verdict.
TEST(TumorActivity, DebugLinesOfTheMarkedPositions) {
    Window w;
    w.add(TUMOR, 'C', 18);
    w.add(TUMOR, 'T', 2);
    w.add(NORMAL, 'C', 4);
    w.activity.reset(START, REF.size());
    w.activity.setDebugLevel(SITE, 0xc0);
    testing::internal::CaptureStderr();
    w.activity.score(w.reads, REF.data(), w.settings);
    std::string mask(REF.size(), 1);
    mask[SITE - 1] = 0;  // outside the run's intervals: no line
    w.activity.printLoci("chr1", mask.data());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> lines = split_text(err, '\n');
    // 20 tumor observations in pass 1 and 2, 4 normal ones in pass 3, then
    // the three lines of the active position.
    ASSERT_EQ(lines.size(), 20u + 20u + 4u + 3u + 1u) << err;
    EXPECT_EQ(lines[0], "lociCalcSingleRead1 r1 60 C 30 R");
    EXPECT_EQ(lines[18], "lociCalcSingleRead1 r1 60 T 30 N");
    EXPECT_EQ(lines[20], "lociCalcSingleRead2 r1 60 C 30 R");
    EXPECT_EQ(lines[40], "lociCalcSingleRead3 r1 60 C 30 R");
    EXPECT_TRUE(lines[44].starts_with("At locus chr1:1006 tumorf=0.100000 tumorLOD=")) << lines[44];
    EXPECT_TRUE(lines[45].starts_with("At locus chr1:1006 nonRefInNormal=0 normalLOD=")) << lines[45];
    EXPECT_EQ(lines[46], "Locus chr1:1006 is active after check normal.");
}
}  // namespace
