// The tumor/normal region pipeline's rules, each as a table: which piece
// processes a region at a border, which assembler a region's depth chooses,
// which clips get likelihoods, which clips no haplotype explains, and which
// regions have a site at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/onco/varedodureva/VAredodureva.h"
#include "algo/vcall/RegionAssembly.h"
#include "algo/vcall/RegionOwnership.h"
#include "algo/vcall/SiteTestSupport.h"

namespace {
using site_test::read_spec;
using site_test::TestReads;

constexpr int TUMOR_SAMPLE = 0, NORMAL_SAMPLE = 1;

struct RegionSpan {
    Locus begin = 0, end = 0;
};

// A region belongs to the piece that holds its start and is processed whole
// there, also past the piece's end; only a run of activity that began a
// thousand bases or more before a border is cut at it. (The pieces of
// [0, 1000), [1000, 2000) and [2000, 3000) see the same regions.)
TEST(VAredodurevaRegion, WhichPieceProcessesARegion) {
    struct Case {
        const char* what;
        std::vector<RegionSpan> regions;            // in the order the tracker yields them
        std::vector<std::vector<RegionSpan>> pieces;  // what each piece claims
    };
    const std::vector<Case> cases{
        {"over the start of the piece: the piece before", {{950, 1100}}, {{{950, 1100}}, {}, {}}},
        {"ending at its start: the piece before", {{900, 1000}}, {{{900, 1000}}, {}, {}}},
        {"a chain over its end: each region where it starts",
         {{1900, 2000}, {2000, 2150}},
         {{}, {{1900, 2000}}, {{2000, 2150}}}},
        {"over its end: the piece, whole", {{1900, 2050}}, {{}, {{1900, 2050}}, {}}},
        {"after a region far before: the next piece", {{1500, 1600}, {2000, 2150}}, {{}, {{1500, 1600}}, {{2000, 2150}}}},
        {"a run from 900 on: cut at 2000, a thousand bases after its start",
         {{900, 1200}, {1200, 1500}, {1500, 1800}, {1800, 2100}},
         {{{900, 1200}}, {{1200, 1500}, {1500, 1800}, {1800, 2000}}, {{2000, 2100}}}},
    };
    for (const Case& c : cases) {
        for (size_t p = 0; p < c.pieces.size(); ++p) {
            SCOPED_TRACE(std::string(c.what) + ", piece " + std::to_string(p));
            RegionOwnership ownership;
            ownership.reset(Locus(p * 1000), Locus((p + 1) * 1000));
            std::vector<RegionSpan> claimed;
            for (const RegionSpan& r : c.regions) {
                const RegionOwnership::Claim part = ownership.claim(r.begin, r.end);
                if (!part.empty()) claimed.push_back({part.begin, part.end});
            }
            ASSERT_EQ(claimed.size(), c.pieces[p].size());
            for (size_t i = 0; i < claimed.size(); ++i) {
                EXPECT_EQ(claimed[i].begin, c.pieces[p][i].begin) << i;
                EXPECT_EQ(claimed[i].end, c.pieces[p][i].end) << i;
            }
        }
    }
}

TEST(VAredodurevaRegion, AssemblerOfAnAssembleMode) {
    struct Case {
        int32_t mode;
        uint32_t depth;
        bool featureGraph, readThreading;
    };
    // resample_depth 50
    const std::vector<Case> cases{
        {1, 49, false, true}, {1, 50, true, false}, {1, 0, false, true},  {0, 5000, false, true},
        {2, 0, true, false},  {3, 49, true, true},  {9, 49, false, false}, {-1, 50, false, false},
    };
    for (const Case& c : cases) {
        const AssemblerChoice choice = chooseAssemblers(c.mode, c.depth, 50);
        EXPECT_EQ(choice.featureGraph, c.featureGraph) << "mode " << c.mode << " depth " << c.depth;
        EXPECT_EQ(choice.readThreading, c.readThreading) << "mode " << c.mode << " depth " << c.depth;
    }
}

TEST(VAredodurevaRegion, BaseFilter) {
    struct Case {
        const char* what;
        int sample;
        int32_t length;
        uint8_t mapq;
        bool mateOnOtherContig;
        int32_t normalIndex;
        bool passes;
    };
    const std::vector<Case> cases{
        {"tumor, 29 bases", TUMOR_SAMPLE, 29, 60, false, NORMAL_SAMPLE, false},
        {"tumor, 30 bases", TUMOR_SAMPLE, 30, 60, false, NORMAL_SAMPLE, true},
        {"tumor, mapq 19", TUMOR_SAMPLE, 40, 19, false, NORMAL_SAMPLE, false},
        {"tumor, mapq 20", TUMOR_SAMPLE, 40, 20, false, NORMAL_SAMPLE, true},
        {"tumor, mate on another contig", TUMOR_SAMPLE, 40, 60, true, NORMAL_SAMPLE, false},
        {"normal, mapq 0", NORMAL_SAMPLE, 40, 0, false, NORMAL_SAMPLE, true},
        {"normal, mate on another contig", NORMAL_SAMPLE, 40, 60, true, NORMAL_SAMPLE, true},
        {"normal, 29 bases", NORMAL_SAMPLE, 29, 60, false, NORMAL_SAMPLE, false},
        {"no normal: a read of another sample, mapq 19", NORMAL_SAMPLE, 40, 19, false, -1, false},
    };
    TestReads made(2);
    const std::string bases(40, 'A');
    for (const Case& c : cases) {
        Read* read = made.add(read_spec(1000, "40M", bases, c.mapq), c.sample);
        if (c.mateOnOtherContig) read->filter |= READ_FILTER_MATE_OTHER_CONTIG;
        ReadClip clip;
        clip.read = read;
        clip.start = 5;
        clip.end = 5 + c.length;
        EXPECT_EQ(passesBaseFilter(clip, c.normalIndex), c.passes) << c.what;
    }
}

TEST(VAredodurevaRegion, ModelFitThreshold) {
    struct Case {
        int32_t length;
        std::vector<double> row;
        bool poor;
    };
    // Up to 50 bases -4, from 51 on -8; any haplotype reaching it will do.
    const std::vector<Case> cases{
        {50, {-4.0}, false},      {50, {-4.001}, true},         {30, {-4.0, -9}, false},
        {51, {-8.0}, false},      {51, {-8.001}, true},         {51, {-9, -7.5}, false},
        {150, {-8.0, -20}, false}, {150, {-8.5, -8.25}, true},
    };
    TestReads made(1);
    Read* read = made.add(read_spec(1000, "150M", std::string(150, 'C')), TUMOR_SAMPLE);
    for (const Case& c : cases) {
        ReadClip clip;
        clip.read = read;
        clip.end = c.length;
        EXPECT_EQ(isPoorFit(clip, c.row.data(), int(c.row.size())), c.poor) << c.length << " bases, " << c.row[0];
    }
}
// The region's sites are the events starting inside its trimmed span,
// [begin, end); a region with none of them skips its likelihoods.
TEST(VAredodurevaRegion, EventInsideTrimmedSpan) {
    struct Case {
        const char* what;
        std::vector<uint32_t> starts;
        bool inside;
    };
    const std::vector<Case> cases{
        {"no event", {}, false},
        {"at the span's first base", {1000}, true},
        {"at its last base", {1099}, true},
        {"at its end", {1100}, false},
        {"just before it", {999}, false},
        {"on either side, none in it", {950, 1100, 1200}, false},
        {"before it and in it", {990, 1050}, true},
    };
    const Interval span{"chr1", 1000, 1100};
    for (const Case& c : cases) {
        EventTable events;
        for (uint32_t start : c.starts) events[start].push_back(RegionEvent{});
        EXPECT_EQ(hasEventInside(events, span), c.inside) << c.what;
    }
}
}  // namespace
