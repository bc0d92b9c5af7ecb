// The per-site arithmetic of the tumor/normal caller, each as a table:
// informative reads, the downsampling target and generator, the mate rule,
// the vote margin, allele fractions and genotype likelihoods, tandem
// repeats, event counts and distances with the region filters, the site's
// alleles in the widest event's frame, and dbSNP identifiers matched in
// that frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/varedodureva/SomaticSupport.h"
#include "algo/vcall/SiteAlleles.h"
#include "algo/vcall/VariantCallAlgo.h"
#include "base/Log10Tables.h"
#include "readdata/vcf/VCFCache.h"

namespace {
// Stands for the log10 likelihood of an allele that no haplotype carries. Comparisons must still
// work with it: in the rows below the other allele wins, and the gap counts as wide enough.
constexpr double MINUS_INFINITY = -std::numeric_limits<double>::infinity();

TEST(SomaticSupport, InformativeReads) {
    struct Case {
        const char* what;
        std::vector<double> row;
        // Expected allele indices, 0 being the reference. An informative value of -1 means that
        // the read supports no allele clearly enough.
        int best, second, informative;
    };
    // The gap between best and runner-up decides. For {-5, -1, -2} the best is 1 and the second is
    // 2, and their gap of 1 makes the read informative for allele 1. In the 1e-6 row, index 1 is
    // higher by 5e-7, yet index 0 is still reported as best, so differences that small count as a
    // tie.
    const std::vector<Case> cases{
        {"reference by more than 0.2", {-1, -1.5}, 0, 1, 0},
        {"alternate by more than 0.2", {-3, -1}, 1, 0, 1},
        {"exactly 0.2 apart: not informative", {-1.25, -1.05}, 1, 0, -1},
        {"within 1e-6: the lower index is best", {-2, -2 + 5e-7, -5}, 0, 1, -1},
        {"three alleles, second is the runner-up", {-5, -1, -2}, 1, 2, 1},
        {"an allele without haplotypes", {-1, MINUS_INFINITY}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int best = 0, second = 0;
        bestTwoAlleles(c.row.data(), int(c.row.size()), &best, &second);
        EXPECT_EQ(best, c.best);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(informativeAllele(c.row.data(), int(c.row.size())), c.informative);
    }
    // With no alleles the row pointer may be null. Both indices must then become -1, so the
    // starting zeros show that the function really writes them.
    int best = 0, second = 0;
    bestTwoAlleles(nullptr, 0, &best, &second);
    EXPECT_EQ(best, -1);
    EXPECT_EQ(second, -1);
}

TEST(SomaticSupport, DownsampleTargets) {
    struct Case {
        const char* what;
        std::vector<int> counts;
        // The number of reads to take away in total, and the allele indices in text order; target
        // is the count each allele keeps, indexed by allele and not by that order.
        int toRemove;
        std::vector<int> order, target;
    };
    // From {6, 4}, taking two reference reads gives 4/4, an even split. From {10, 1}, taking the
    // one alternate read leaves a single allele. {12, 0} already has that shape and stays whole
    // although 3 reads were to go, so the result may hold more than the total minus toRemove.
    const std::vector<Case> cases{
        {"10/1 with 1 to remove: the alternate read goes", {10, 1}, 1, {0, 1}, {10, 0}},
        {"6/4 with 2: two from the reference make 4/4", {6, 4}, 2, {0, 1}, {4, 4}},
        {"nothing to remove", {6, 4}, 0, {0, 1}, {6, 4}},
        {"already homozygous: unchanged", {12, 0}, 3, {0, 1}, {12, 0}},
        {"three alleles: two from the largest", {5, 3, 3}, 2, {0, 2, 1}, {3, 3, 3}},
        {"equal scores: the first candidate in text order", {4, 4, 1}, 1, {0, 2, 1}, {4, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int total = 0;
        for (int n : c.counts) total += n;
        EXPECT_EQ(downsampleTarget(c.counts, total, c.toRemove, c.order), c.target);
    }
    // The score is a distance from a clean pattern, and 0 is a perfect fit. {5, 3} is 2 away from
    // an even split and 3 away from a single allele, which gives 2. {4, 4} fits the first pattern
    // and {0, 9} the second.
    EXPECT_EQ(countPatternScore({5, 3}, 8), 2);
    EXPECT_EQ(countPatternScore({4, 4}, 8), 0);
    EXPECT_EQ(countPatternScore({0, 9}, 9), 0);
}

// Which informative reads of an allele go, in clip order: the generator's
// own sequence, also where its products wrap around 32 bits (a count of
// 70,000 reads makes the first state negative).
TEST(SomaticSupport, DownsampleDrawsWrapAsThirtyTwoBits) {
    struct Case {
        int32_t count, remove;
        std::vector<int32_t> removed;
    };
    const std::vector<Case> cases{
        {10, 3, {1, 7, 8}}, {4, 2, {0, 2}}, {1, 1, {0}}, {5, 0, {}}, {70000, 5, {0, 1, 2, 3, 4}},
        {200000, 3, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.remove));
        // The second round builds a fresh generator from the same two numbers and must remove the
        // same reads. The choice therefore depends on count and remove alone, with no state
        // carried over between sites.
        for (int round = 0; round < 2; ++round) {
            DownsampleDraw draw(c.count, c.remove);
            std::vector<int32_t> removed;
            // One draw is made per read, in order, because each answer belongs to the read at that
            // position. For 4 reads with 2 to remove, the answers are true, false, true, false.
            for (int32_t i = 0; i < c.count; ++i)
                if (draw.next()) removed.push_back(i);
            EXPECT_EQ(removed, c.removed);
        }
    }
}

TEST(SomaticSupport, OverlappingMates) {
    struct Case {
        const char* what;
        // Likelihood rows of the two mates, reference first. The tumor flag matters only where the
        // mates favour different alleles.
        std::vector<double> later, earlier;
        bool tumor, keepLater, keepEarlier;
    };
    // When both mates favour the reference, the best values are compared: -1 against -2 keeps the
    // later mate. In the discordant normal rows both best values are -1, so the value cannot
    // decide. The mate for the alternate stays, whichever of the two it is.
    const std::vector<Case> cases{
        {"both confident for the reference: the lower best loses", {-1, -5}, {-2, -5}, true, true, false},
        {"the earlier one higher: the later loses", {-3, -5}, {-2, -5}, true, false, true},
        {"a tie: the earlier loses", {-2, -5}, {-2, -5}, false, true, false},
        {"discordant tumor mates both drop out", {-5, -1}, {-1, -5}, true, false, false},
        {"discordant normal mates, earlier for the alternate: it stays", {-1, -5}, {-5, -1}, false, false, true},
        {"discordant normal mates, earlier for the reference: it goes", {-5, -1}, {-1, -5}, false, true, false},
        {"one unsure (0.001 apart): by the best value", {-1, -1.0005}, {-1.5, -5}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both flags go in as true, and the rule clears the one or two that lose.
        bool keepLater = true, keepEarlier = true;
        overlapRule(c.later.data(), c.earlier.data(), int(c.later.size()), c.tumor, keepLater, keepEarlier);
        EXPECT_EQ(keepLater, c.keepLater);
        EXPECT_EQ(keepEarlier, c.keepEarlier);
    }
}

// f, TG and NG of two-read examples; the oracle computes the sums in
// plain doubles, the caller through the log10 table.
TEST(SomaticSupport, FractionsAndGenotypeLikelihoods) {
    // The scores take their sums through the log10 table, so it has to be filled before the first
    // call.
    init_log10_tables();
    struct Case {
        const char* what;
        std::vector<std::vector<double>> rows;
        double f;
    };
    // The fraction is alternate votes over all votes, not over all reads. With {-1, -1.05}
    // abstaining and {-5, -1} voting for the alternate, it is 1/1 = 1.0. Without any vote it is 0
    // rather than a division by zero.
    const std::vector<Case> cases{
        {"one read each way", {{-5, -1}, {-1, -5}}, 0.5},
        {"0.05 apart counts for neither", {{-1, -1.05}, {-5, -1}}, 1.0},
        {"both for the reference", {{-1, -3}, {-1, -4}}, 0.0},
        {"no read at all", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These are pointers into the case's own rows, which stay in place while the scores are
        // computed. The allele count is passed separately because an empty list of reads could not
        // supply it.
        std::vector<const double*> rows;
        for (const auto& row : c.rows) rows.push_back(row.data());
        std::vector<double> f, tg, ng;
        tumorScores(rows, 2, f, tg);
        normalScores(rows, 2, ng);
        // There is one fraction per alternate, so two alleles give one entry, while tg and ng also
        // have an entry for the reference at index 0.
        ASSERT_EQ(f.size(), 1u);
        EXPECT_DOUBLE_EQ(f[0], c.f);
        // Index 0 sums the reference likelihoods. Index 1 mixes both alleles per read, weighted by
        // f for the tumor and by one half for the normal. With one read each way, tg0 is -6 and
        // tg1 is 2 * log10(0.050005), about -2.602; ng1 is the same there because f is 0.5.
        double tg0 = 0, tg1 = 0, ng0 = 0, ng1 = 0;
        for (const auto& row : c.rows) {
            tg0 += row[0];
            tg1 += std::log10(c.f * std::pow(10, row[1]) + (1 - c.f) * std::pow(10, row[0]));
            ng0 += row[0];
            ng1 += std::log10((std::pow(10, row[1]) + std::pow(10, row[0])) / 2);
        }
        // The reference entries are plain sums and must agree almost exactly. The mixed entries go
        // through the table, hence the wider tolerance of 1e-4.
        EXPECT_NEAR(tg[0], tg0, 1e-9);
        EXPECT_NEAR(tg[1], tg1, 1e-4);
        EXPECT_NEAR(ng[0], ng0, 1e-9);
        EXPECT_NEAR(ng[1], ng1, 1e-4);
        // Without a tumor read TLOD is 0 and nothing passes.
        if (c.rows.empty()) {
            EXPECT_EQ(tg[1] - tg[0], 0.0);
        }
    }
}

// A read votes when its two likelihoods lie 0.1 or more apart: -0.1 and
// -0.2 are exactly the double 0.1 apart. The tumor's fractions count the
// same votes.
TEST(SomaticSupport, VotesAtTheMargin) {
    init_log10_tables();
    struct Case {
        const char* what;
        std::vector<double> row;
        // The alternate that is compared with the reference, and the expected vote: 0 for the
        // reference, the alternate's own index, or -1 for no vote.
        int allele, vote;
    };
    // The margin itself is enough for a vote, unlike the 0.2 gap of informative reads, which has
    // to be exceeded. In the three-allele row, allele 2 at -0.1 is weighed against the reference
    // at -0.2, and the vote is its index 2, not 1.
    const std::vector<Case> cases{
        {"0.1 apart, the reference higher", {-0.1, -0.2}, 1, 0},
        {"0.1 apart, the alternate higher", {-0.2, -0.1}, 1, 1},
        {"just under 0.1 apart", {-0.1, -0.1999}, 1, -1},
        {"equal", {-3, -3}, 1, -1},
        {"the second alternate", {-0.2, -5, -0.1}, 2, 2},
        {"an allele without haplotypes", {-1, MINUS_INFINITY}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alleleVote(c.row.data(), c.allele), c.vote);
        // The fraction check below passes two alleles, so the three-allele row ends here.
        if (c.row.size() != 2) continue;
        std::vector<double> f, tg;
        tumorScores({c.row.data()}, 2, f, tg);
        // With a single read the fraction is 1 for an alternate vote. A reference vote gives 0/1
        // and an abstention gives no votes at all, and both come out as 0.
        EXPECT_EQ(f[0], c.vote == 1 ? 1.0 : 0.0);
    }
}

TEST(SomaticSupport, TandemRepeats) {
    struct Case {
        const char* what;
        std::string ref, alt, context;
        bool repeat;
        std::string unit;
        int refUnits, altUnits;
    };
    // The context is the reference after the anchor base.
    const std::vector<Case> cases{
        {"one CA unit of five deleted", "GCA", "G", "CACACACACAT", true, "CA", 5, 4},
        {"one CA unit inserted into five", "G", "GCA", "CACACACACAT", true, "CA", 5, 6},
        {"a homopolymer base deleted", "TA", "T", "AAAAAG", true, "A", 5, 4},
        {"an insertion without a copy in the reference", "G", "GTC", "AAGGT", false, "", 0, 0},
        {"a deletion of a non-repeat", "GTAC", "G", "TACGGA", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TandemRepeat repeat;
        EXPECT_EQ(tandemRepeat(c.ref.data(), int(c.ref.size()), c.alt.data(), int(c.alt.size()), c.context.data(),
                               int(c.context.size()), repeat),
                  c.repeat);
        // Unit and counts are compared only when a repeat was reported; callers should not rely on
        // them otherwise.
        if (!c.repeat) continue;
        EXPECT_EQ(repeat.unit, c.unit);
        EXPECT_EQ(repeat.refUnits, c.refUnits);
        EXPECT_EQ(repeat.altUnits, c.altUnits);
    }
    // The period is the shortest unit that fills the whole string. CAGT has no shorter one, so its
    // period is its full length of 4.
    EXPECT_EQ(repeatPeriod("CACACA", 6), 2);
    EXPECT_EQ(repeatPeriod("CAGCAG", 6), 3);
    EXPECT_EQ(repeatPeriod("CAGT", 4), 4);
    EXPECT_EQ(repeatPeriod("A", 1), 1);
}

TEST(SomaticSupport, EventCountsDistancesAndRegionFilters) {
    struct Case {
        const char* what;
        std::vector<int> positions;
        int normalAltCount;
        // Filter names the record already has before the region filters are added.
        std::set<std::string> own;
        int minDistance, maxDistance;
        std::set<std::string> names;
    };
    // A single event has no distance, which is shown as -1. Distances run from the first position,
    // not between neighbours: 100, 101, 130 gives 1 and 30, not 1 and 29. In the last row
    // alt_allele_in_normal is already set, and no region filter joins it despite three events and
    // two normal alternate reads.
    const std::vector<Case> cases{
        {"one record", {100}, 1, {}, -1, -1, {}},
        {"two adjacent", {100, 101}, 0, {}, 1, 1, {}},
        {"two three apart", {100, 103}, 0, {}, 3, 3, {"clustered_events"}},
        {"distances from the first", {100, 101, 130}, 0, {}, 1, 30, {"clustered_events", "homologous_mapping_event"}},
        {"two with normal alternate reads", {100, 101}, 1, {}, 1, 1, {"multi_event_alt_allele_in_normal"}},
        {"already in the normal", {100, 101, 102}, 2, {"alt_allele_in_normal"}, 1, 2, {"alt_allele_in_normal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EventDistances d = eventDistances(c.positions);
        EXPECT_EQ(d.count, int(c.positions.size()));
        EXPECT_EQ(d.minDistance, c.minDistance);
        EXPECT_EQ(d.maxDistance, c.maxDistance);
        // The filters are added to a copy of the record's own names, so those must survive in the
        // result.
        std::set<std::string> names = c.own;
        addRegionFilters(names, c.normalAltCount, d);
        EXPECT_EQ(names, c.names);
    }
}

// Two haplotypes with one SNV and one with a deletion at the same anchor:
// the SNV takes the deleted bases as its tail and is one allele of both
// haplotypes; the haplotype without an event carries the reference.
// Rebuilt alleles keep their bytes however many sites follow.
TEST(SiteAlleles, AlleleFrameOfASnvAndADeletion) {
    static const char reference[] = "ACGTTA";
    static const char snv[] = "G";
    static const char deletion[] = "A";
    // The first number of each record is its haplotype: 1 and 2 carry the SNV and 3 the deletion.
    // Haplotype 0 has no record, which is how the reference haplotype is recognised.
    std::vector<RegionEvent> records(3);
    records[0] = RegionEvent{1, reference, 1, snv, 1, 0};
    records[1] = RegionEvent{3, reference, 3, deletion, 1, -2};
    records[2] = RegionEvent{2, reference, 1, snv, 1, 0};
    StableBytes bytes;
    std::vector<Allele> alleles;
    std::vector<int> first;
    std::vector<std::vector<int>> haps;
    // One mark per haplotype, handed in as zeros.
    std::vector<uint8_t> marks(4, 0);
    // The deletion spans ACG and is the widest event, so it sets the frame. The SNV covers only
    // the A and gets the remaining CG appended, which makes G into GCG with a refSuffix of 2. The
    // records are changed too: indel of the first SNV record goes from 0 to 2.
    build_site_alleles(records, widest_event(records), bytes, alleles, first, haps, marks);
    ASSERT_EQ(alleles.size(), 2u);
    EXPECT_EQ(std::string(alleles[0].bases, size_t(alleles[0].length)), "GCG");
    EXPECT_EQ(alleles[0].refSuffix, 2);
    EXPECT_EQ(records[0].indel, 2);
    EXPECT_EQ(std::string(alleles[1].bases, size_t(alleles[1].length)), "A");
    EXPECT_EQ(alleles[1].refSuffix, 0);
    // For each allele, the index of the first record that has it. Record 2 repeats the SNV and
    // adds no allele, only its haplotype.
    EXPECT_EQ(first, (std::vector<int>{0, 1}));
    // Entry 0 lists the haplotypes with the reference, and entry i + 1 those of alleles[i].
    EXPECT_EQ(haps, (std::vector<std::vector<int>>{{0}, {1, 2}, {3}}));
    // The marks must be zero again on return, so that the same vector can serve the next site.
    EXPECT_EQ(marks, std::vector<uint8_t>(4, 0));

    // The allele holds a bare pointer into bytes. The loop requests about 1.7 million bytes in
    // blocks of 1 to 700 and fills them with N, so storage that moved or overlapped would spoil
    // GCG.
    const char* kept = alleles[0].bases;
    std::vector<char*> later;
    for (int i = 0; i < 5000; ++i) {
        char* out = bytes.allocate(size_t(1 + i % 700));
        std::memset(out, 'N', size_t(1 + i % 700));
        later.push_back(out);
    }
    EXPECT_EQ(std::string(kept, 3), "GCG");
    // Clearing starts again at the same address, so the next allocation reuses the memory of the
    // first allele. Alleles built before a clear must not be read after it.
    bytes.clear();
    EXPECT_EQ(bytes.allocate(3), kept);
}

// dbSNP records match in the site's frame: REF the widest event's span,
// one of the ALT items the called alternate with its tail.
TEST(SiteAlleles, DbsnpIdentifiersInTheSiteFrame) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // POS 101 is the site
        const char* id;                  // null: no match
    };
    // REF and ALT are compared as whole strings in the frame ACG. The plain A to G record
    // therefore finds no match at this site, while ACG to GCG does. An ALT list is split at its
    // commas, so A,GCG matches through its second item.
    const std::vector<Case> cases{
        {"the SNV as dbSNP writes it alone", {"c1\t101\trs1\tA\tG"}, nullptr},
        {"the SNV in the deletion's frame", {"c1\t101\trs2\tACG\tGCG"}, "rs2"},
        {"one of several ALT items", {"c1\t101\trs3\tACG\tA,GCG"}, "rs3"},
        {"a record before the site is passed over", {"c1\t100\trs4\tTACG\tTGCG", "c1\t101\trs5\tACG\tGCG"}, "rs5"},
        {"the first match wins", {"c1\t101\trs6\tACG\tGCG", "c1\t101\trs7\tACG\tGCG"}, "rs6"},
        {"a record after the site ends the walk", {"c1\t102\trs8\tACG\tGCG"}, nullptr},
        {"a symbolic ALT", {"c1\t101\trs9\tACG\t<DEL>"}, nullptr},
    };
    static const char site[] = "ACG";
    static const char alt[] = "GCG";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lines are all complete before any is parsed, so a growing vector cannot move the
        // text handed to the parser. The parsed vector has its full size from the start for the
        // same reason: known keeps pointers to its elements.
        std::vector<std::string> texts;
        for (const std::string& line : c.lines) texts.push_back(line + "\t.\tPASS\t.");
        std::vector<VCFRecord> parsed(texts.size());
        std::vector<const VCFRecord*> known;
        for (size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(VCFCache::parseLine(parsed[i], texts[i].data()), 0) << texts[i];
            known.push_back(&parsed[i]);
        }
        // The site is given as 100, counted from zero, which corresponds to POS 101 in the text
        // lines.
        const VCFRecord* match = find_dbsnp_match(known, 100, Allele{site, 3, 0}, {Allele{alt, 3, 0}});
        if (!c.id) {
            EXPECT_EQ(match, nullptr);
            continue;
        }
        // This has to stop the test on null, since the next line reads through the pointer.
        ASSERT_NE(match, nullptr);
        EXPECT_STREQ(match->column(VCFRecord::ID), c.id);
    }
}
}  // namespace
