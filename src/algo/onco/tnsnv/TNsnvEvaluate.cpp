// The judgement of a TNsnv step: at every position the pileups reached, the
// mates counted twice are dropped, each alternate is tested again on the
// final pileup against the tumor, contamination, normal, strand and
// read-position statistics, and one call per position is written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "algo/onco/tnsnv/TNsnv.h"
#include "readdata/reads/ReadNameTable.h"

namespace {
// Turns the pileups of a position into at most one call, or one table line per alternate with
// out_all_allele. evaluatePosition first drops double-counted mates, then tallies both samples
// into the member site, sorts the tumor pileup and runs evaluateAlt for each base. The tests there
// fill one AltCandidate, and setFailures judges the collected values at the end. writeCalls comes
// last, since it compares the alternates with one another. The masks below choose which elements a
// step sees; those with KEPT rely on dedupPileup having run.
constexpr uint32_t FINAL = PileupElement::BASE | PileupElement::BASE_QUALITY | PileupElement::MAPPED |
                           PileupElement::KEPT;
// FINAL without MAPPED, hence a superset of it: tallyPileups can test FINAL inside this filter
// without missing an element.
constexpr uint32_t QUALITY_FILTERED = PileupElement::BASE | PileupElement::BASE_QUALITY | PileupElement::KEPT;
constexpr uint32_t T2 = FINAL | PileupElement::NOT_NOISY;
// KEPT is left out, so the strand counts include mates that dedupPileup dropped. Forward and
// reverse counts together can therefore exceed the T2 count.
constexpr uint32_t STRAND_COMMON =
    PileupElement::BASE | PileupElement::BASE_QUALITY | PileupElement::MAPPED | PileupElement::NOT_NOISY;
constexpr uint32_t FORWARD_ELEMENTS = STRAND_COMMON | PileupElement::FORWARD;
constexpr uint32_t REVERSE_ELEMENTS = STRAND_COMMON | PileupElement::REVERSE;
// The strand listings of the debug output: final but for the mate bit.
constexpr uint32_t FORWARD_FINAL = (FINAL & ~uint32_t(PileupElement::KEPT)) | PileupElement::FORWARD;
constexpr uint32_t REVERSE_FINAL = (FINAL & ~uint32_t(PileupElement::KEPT)) | PileupElement::REVERSE;
// Lies outside the base indexes 0 to 3, so a deletion agrees only with another deletion.
constexpr uint8_t DELETION_KEY = 255;  // a deletion's base in the mate comparison
constexpr const char* BASES = "ACGT";

// A mask of 0 accepts every element, which printPileup uses for the unfiltered listing.
bool has_all(const PileupElement& element, uint32_t mask) { return (element.flags & mask) == mask; }

// The median of the sorted values (the mean of the middle two for an even
// count) and the median of their distances from it; -1 and -1 for none.
void median_and_mad(std::vector<int64_t>& values, double& median, double& mad) {
    // The -1 stays in place for an empty list, and setFailures takes a negative median as "no
    // reads". Example: 1, 2, 10, 11 has median 6, distances 5, 4, 4, 5 and so a deviation of 4.5.
    median = mad = -1;
    if (values.empty()) return;
    auto middle = [](const std::vector<double>& sorted) {
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    };
    std::vector<double> sorted(values.begin(), values.end());
    median = middle(sorted);
    for (double& value : sorted) value = std::fabs(value - median);
    // The distances are not in order even though the values were, so they need a sort of their own
    // before the middle is taken.
    std::sort(sorted.begin(), sorted.end());
    mad = middle(sorted);
}

// The kept elements that count as gap events nearby.
bool near_insertion(const PileupElement& element) {
    return (element.flags & PileupElement::KEPT) && (element.flags & PileupElement::NEAR_INSERTION);
}
// An element without BASE is itself a deletion at this position and counts without the
// NEAR_DELETION flag.
bool near_deletion(const PileupElement& element) {
    return (element.flags & PileupElement::KEPT) &&
           (!(element.flags & PileupElement::BASE) || (element.flags & PileupElement::NEAR_DELETION));
}

// Base quality descending, base ascending, mapping quality descending: the
// order in which the contaminant test takes the alternate reads.
void sort_by_quality(std::vector<PileupElement>& pileup) {
    // Elements equal in all three keys may land in either order. That does not matter to the
    // contaminant test, whose model update takes only base and quality.
    std::sort(pileup.begin(), pileup.end(), [](const PileupElement& a, const PileupElement& b) {
        if (a.quality != b.quality) return a.quality > b.quality;
        if (a.base != b.base) return a.base < b.base;
        return a.read->mapq > b.read->mapq;
    });
}

void print_likelihoods(const double L[GENOTYPE_COUNT]) {
    for (int g = 0; g < GENOTYPE_COUNT; ++g) fprintf(stderr, "%.6f ", L[g]);
    fputc('\n', stderr);
}

// One model update with its debug lines at debug bit 2.
void update_model(const DiploidLikelihoodModel& model, int r, int b, const PileupElement& element,
                  double L[GENOTYPE_COUNT], bool debug, int& updates) {
    // Only the base quality enters the likelihood; the mapping quality is merely printed.
    model.update(unsigned(r), unsigned(b), element.quality, L);
    ++updates;
    if (!debug) return;
    fprintf(stderr, "likelihood after update with base %c qual %d mapqual %d cnt %d\n", BASES[b], element.quality,
            element.read->mapq, updates);
    print_likelihoods(L);
}
}  // namespace

void TNsnv::Engine::evaluateCandidates() {
    // The last entry of candidates2 is not evaluated. Adding 1 on the left, rather than
    // subtracting it from the unsigned size, keeps an empty list from wrapping round.
    for (size_t c = 0; c + 1 < candidates2.size(); ++c) evaluatePosition(candidates2[c]);
}

// Leaves at most one kept element for a pair of elements sharing a read name, by clearing KEPT on
// the loser. Nothing is removed or reordered, so the indexes held in seen stay valid and the
// strand masks can still see the dropped mates.
void TNsnv::Engine::dedupPileup(std::vector<PileupElement>& pileup, int r, bool dropDisagreeing) {
    for (PileupElement& element : pileup) element.flags |= PileupElement::KEPT;
    ReadNameTable<size_t> seen(pileup.size());
    for (size_t i = 0; i < pileup.size(); ++i) {
        PileupElement& element = pileup[i];
        const char* name = element.read->name;
        size_t* earlierIndex = seen.find(name);
        if (!earlierIndex) {
            seen.insert(name, i);
            continue;
        }
        PileupElement& earlier = pileup[*earlierIndex];
        const uint8_t base = element.flags & PileupElement::BASE ? element.base : DELETION_KEY;
        const uint8_t earlierBase = earlier.flags & PileupElement::BASE ? earlier.base : DELETION_KEY;
        if (base == earlierBase) {
            // On agreement the better quality survives and a tie keeps the earlier one: qualities
            // 30 and 35 keep the second, 30 and 30 the first. The table must then point at the
            // survivor, as a further element of that name is compared with it.
            if (element.quality > earlier.quality) {
                earlier.flags &= ~PileupElement::KEPT;
                *earlierIndex = i;
            } else {
                element.flags &= ~PileupElement::KEPT;
            }
        } else if (dropDisagreeing) {
            // Neither mate is believed. The name is forgotten as well, so a later element with the
            // same name would be treated as new.
            earlier.flags &= ~PileupElement::KEPT;
            element.flags &= ~PileupElement::KEPT;
            seen.erase(name);
        } else if (base == r) {
            element.flags &= ~PileupElement::KEPT;
        } else {
            earlier.flags &= ~PileupElement::KEPT;
            *earlierIndex = i;
        }
    }
}

// Adds to counters that evaluatePosition has just zeroed. total_reads and map_Q0_reads run over
// both samples, as their ratio is judged for the site as a whole, while the base counts are kept
// per sample.
void TNsnv::Engine::tallyPileups(const std::vector<PileupElement>& tumor, const std::vector<PileupElement>& normal) {
    LocusState& locus = site.locus;
    for (const PileupElement& element : normal) {
        if (!has_all(element, QUALITY_FILTERED)) continue;
        ++site.total_reads;
        if (element.read->mapq == 0) ++site.map_Q0_reads;
        // The filter above requires BASE, so base is a real base here and can serve as an index.
        // Unlike the tumor counts below, the normal ones have no mapping or base quality
        // threshold.
        ++site.normalBaseCount[element.base];
        site.normalQualSum[element.base] += element.quality;
        if (has_all(element, FINAL)) {
            ++locus.normalCount;
            // Quality 20 and up.
            if (element.quality > 19) ++locus.normalQ20;
        }
    }
    for (const PileupElement& element : tumor) {
        if (!has_all(element, QUALITY_FILTERED)) continue;
        ++site.total_reads;
        // Stricter than the normal's count: evaluateAlt uses this tally to decide whether the
        // alternate is present at all, so weak reads must not vouch for it.
        if (element.read->mapq > 0 && element.quality > param.alt_presence_qual) {
            ++site.tumorBaseCount[element.base];
            site.tumorQualSum[element.base] += element.quality;
        }
        if (element.read->mapq == 0) ++site.map_Q0_reads;
        if (has_all(element, FINAL)) {
            ++locus.tumorDepth;
            if (element.quality > 19) ++locus.tumorQ20;
        }
    }
}

// Works on the window slot of p: loci is indexed by the offset from winFrom, the pileups by
// prefix2 at that offset. Both pileups are changed in place.
void TNsnv::Engine::evaluatePosition(Locus p) {
    const size_t i = p - winFrom;
    const LocusState& state = loci[i];
    std::vector<PileupElement>& tumor = tumorPileups[size_t(prefix2[i])];
    std::vector<PileupElement>& normal = normalPileups[size_t(prefix2[i])];
    const int r = tables.baseIndex[uint8_t(state.refBase)];
    const bool debug = state.debugLevel & 1;
    // Disagreeing tumor mates are both dropped, except when a panel of normals is being built. In
    // the normal the pair always keeps one element, so a hint of the alternate there still counts
    // against the call.
    dedupPileup(tumor, r, !param.detect_pon);
    dedupPileup(normal, r, false);

    // site is a member shared by the steps below; a fresh value keeps counts and failures of the
    // previous position out of this one.
    site = SiteCandidate{};
    site.locus = state;
    LocusState& locus = site.locus;
    // The copied state brings its own depths along, and tallyPileups only increments, so these
    // have to start again from zero.
    locus.normalCount = locus.tumorDepth = locus.tumorQ20 = locus.normalQ20 = 0;
    for (const PileupElement& element : tumor) {
        site.t_ins_count += near_insertion(element);
        site.t_del_count += near_deletion(element);
    }
    if (debug) printPositionPileups(p, tumor, normal);
    tallyPileups(tumor, normal);
    // contaminantTest depends on this order, since it keeps the first alternate reads it meets.
    sort_by_quality(tumor);
    for (int k = 0; k < 4; ++k) {
        AltCandidate& alt = site.alts[k];
        alt.status = state.status[k];
        alt.tumor_f = state.fraction[k];
        alt.init_t_lod = state.initLod[k];
        alt.altBase = BASES[k];
    }
    for (int k = 0; k < 4; ++k) evaluateAlt(p, r, k, tumor, normal);
    writeCalls(p);
}

void TNsnv::Engine::printPositionPileups(Locus p, const std::vector<PileupElement>& tumor,
                                         const std::vector<PileupElement>& normal) {
    const char* contig = ctx->piece.contig;
    fprintf(stderr, "c tumor ins reads at %d\n", int(p));
    for (const PileupElement& element : tumor)
        if (near_insertion(element)) print_read(stderr, *const_cast<Read*>(element.read), contig);
    fprintf(stderr, "c tumor del reads at %d\n", int(p));
    for (const PileupElement& element : tumor)
        if (near_deletion(element)) print_read(stderr, *const_cast<Read*>(element.read), contig);
    printPileup("c org tumor pileup at %d\n", p, tumor, 0);
    printPileup("c noOverlapPileup tumor pileup at %d\n", p, tumor, PileupElement::KEPT);
    printPileup("c qualityScoreFilteredPileup tumor pileup at %d\n", p, tumor, QUALITY_FILTERED);
    printPileup("c qualityScoreFilteredPileup normal pileup at %d\n", p, normal, QUALITY_FILTERED);
    printPileup("c final tumor pileup at %d\n", p, tumor, FINAL);
    printPileup("c final normal pileup at %d\n", p, normal, FINAL);
    printPileup("c finalPileupPositiveStrand tumor pileup at %d\n", p, tumor, FORWARD_FINAL);
    printPileup("c finalPileupNegativeStrand tumor pileup at %d\n", p, tumor, REVERSE_FINAL);
    printPileup("c finalPileupPositiveStrand normal pileup at %d\n", p, normal, FORWARD_FINAL);
    printPileup("c finalPileupNegativeStrand normal pileup at %d\n", p, normal, REVERSE_FINAL);
}

// Applies the tests from cheap to costly and stops at the first that rules the alternate out. The
// status then differs from ALT_CANDIDATE, which makes writeCalls pass over it.
void TNsnv::Engine::evaluateAlt(Locus p, int r, int k, std::vector<PileupElement>& tumor,
                                const std::vector<PileupElement>& normal) {
    AltCandidate& alt = site.alts[k];
    const bool debug = site.locus.debugLevel & 1;
    alt.status &= ~(ALT_LOW_FRACTION | ALT_LOW_INIT_LOD);  // decided again on the final pileup
    if (alt.status != ALT_CANDIDATE) return;
    int64_t refReads = 0, altReads = 0;
    for (const PileupElement& element : tumor) {
        if (!has_all(element, FINAL)) continue;
        if (element.base == r) ++refReads;
        if (element.base == k) ++altReads;
    }
    // Reads of third bases do not count, so a covered position can still end here; going on would
    // divide zero by zero. Example: 3 alternate, 27 reference and 2 other reads give a fraction of
    // 3/30 = 0.1.
    if (refReads == 0 && altReads == 0) {
        alt.status = ALT_LOW_FRACTION;
        return;
    }
    alt.tumor_f = double(altReads) / double(altReads + refReads);
    if (debug) fprintf(stderr, "c ref %c alt %c tumorFrac %.6f\n", BASES[r], BASES[k], alt.tumor_f);
    if (alt.tumor_f < param.min_tumor_allele_frac) {
        alt.status |= ALT_LOW_FRACTION;
        return;
    }
    const double lod = calcTumorLod(tables, tumor, FINAL, r, k, alt.tumor_f);
    if (debug) fprintf(stderr, "ref %c alt %c tumorFrac %.6f tumorLOD %.6f\n", BASES[r], BASES[k], alt.tumor_f, lod);
    if (lod < param.min_init_tumor_lod) {
        alt.status |= ALT_LOW_INIT_LOD;
        return;
    }
    if (site.tumorBaseCount[k] == 0 && !param.out_all_locus) {
        alt.status = ALT_NOT_PRESENT;
        return;
    }
    // Has to run before t2Test, which overwrites tumor_f: the choice of the contaminant model
    // needs the fraction of the final pileup, not that of the T2 elements.
    contaminantTest(p, r, k, tumor, alt);
    normalTest(p, r, k, normal, alt);
    if (!t2Test(p, r, k, tumor, alt)) return;
    readPositionTest(p, r, k, tumor, alt);
    // Last, because it reads the results of all the tests above.
    setFailures(alt);
}

// Asks how well the alternate reads are explained by contamination alone. tumor must already be
// sorted by sort_by_quality.
void TNsnv::Engine::contaminantTest(Locus p, int r, int k, const std::vector<PileupElement>& tumor,
                                    AltCandidate& alt) const {
    const bool debug = site.locus.debugLevel & 2;
    int64_t finalReads = 0;
    for (const PileupElement& element : tumor) finalReads += has_all(element, FINAL);
    // The contaminant's reads: only the first keep alternate reads, in
    // quality order, are taken as such, the others as reference.
    const int64_t keep = int64_t(double(finalReads) * param.contaminant_frac);
    std::optional<VarAlleleDiploidModel> atFraction;
    const DiploidLikelihoodModel* model = &caller->contaminantModel;
    // An alternate rarer than the assumed contamination is modelled at its own fraction. The
    // optional owns that model, so the pointer stays valid until the method returns.
    if (param.contaminant_frac > alt.tumor_f) model = &atFraction.emplace(alt.tumor_f, 0);
    if (debug)
        fprintf(stderr, "c calc contaminant likelihood at locus %d alt %c %d readsToKeep %d\n", int(p), BASES[k],
                int(finalReads), int(keep));
    double L[GENOTYPE_COUNT] = {};
    int64_t altSeen = 0;
    int updates = 0;
    for (const PileupElement& element : tumor) {
        if (!has_all(element, FINAL)) continue;
        int b = element.base;
        // With keep at 2 and five alternate reads, the two of highest quality stay alternate and
        // the other three are scored as reference.
        if (b == k && ++altSeen > keep) b = r;
        update_model(*model, r, b, element, L, debug, updates);
    }
    // Positive when contamination explains the reads better than reference alone. setFailures
    // raises the required tumor LOD by this amount.
    alt.contaminant_lod = L[genotypeIndex(r, k)] - L[genotypeIndex(r, r)];
}

// Takes its counts from site, so tallyPileups must have run. A large init_n_lod means that the
// normal looks like plain reference.
void TNsnv::Engine::normalTest(Locus p, int r, int k, const std::vector<PileupElement>& normal, AltCandidate& alt) {
    alt.n_alt_count = site.normalBaseCount[k];
    alt.n_ref_count = site.normalBaseCount[r];
    alt.n_alt_sum = site.normalQualSum[k];
    alt.n_ref_sum = site.normalQualSum[r];
    // The zero case also covers a normal with neither base, where the division would be 0/0.
    const double fraction =
        alt.n_alt_count == 0 ? 0 : double(alt.n_alt_count) / double(alt.n_alt_count + alt.n_ref_count);
    alt.normal_f = std::max(double(param.min_normal_allele_frac), fraction);

    const bool debug = site.locus.debugLevel & 2;
    const std::vector<PileupElement>* elements = &normal;
    std::vector<PileupElement> sorted;
    // The likelihood is printed after each element, so the debug run walks a sorted copy; normal
    // itself is const and stays as it is.
    if (debug) {
        sorted = normal;
        sort_by_quality(sorted);
        elements = &sorted;
        fprintf(stderr, "c calc normal likelihood at locus %d alt %c\n", int(p), BASES[k]);
    }
    double L[GENOTYPE_COUNT] = {};
    int updates = 0;
    // Uses the wider mask, not FINAL, so normal elements without the MAPPED flag take part as
    // well.
    for (const PileupElement& element : *elements)
        if (has_all(element, QUALITY_FILTERED)) update_model(caller->germlineModel, r, element.base, element, L,
                                                             debug, updates);
    if (debug) {
        fprintf(stderr, "c normal likelihood at locus %d alt %c\n", int(p), BASES[k]);
        print_likelihoods(L);
    }
    // The last genotype within 1e-8 of the best wins.
    double best = -INFINITY;
    for (int g = 0; g < GENOTYPE_COUNT; ++g) {
        if (L[g] >= best - 1e-8) alt.normal_best_gt = g;
        best = std::max(best, L[g]);
    }
    const double rr = L[genotypeIndex(r, r)], rk = L[genotypeIndex(r, k)], kk = L[genotypeIndex(k, k)];
    // Reference against the heterozygous and homozygous alternate taken together. With rr -1, rk
    // -4 and kk -9 the sum is close to -4 and the result close to 3.
    alt.init_n_lod = rr - logSumLog10(rk, kk);
    if (debug) fprintf(stderr, "refHetHom[]=%.6f,%.6f,%.6f refVsAlt=%.6f\n", rr, rk, kk, alt.init_n_lod);
}

// Repeats the tumor test on the elements that also pass NOT_NOISY and takes fraction, counts and
// LODs for the call from them. Returns false when no such element exists, unless out_all_locus
// asks for the position anyway.
bool TNsnv::Engine::t2Test(Locus p, int r, int k, const std::vector<PileupElement>& tumor, AltCandidate& alt) {
    if (site.locus.debugLevel & 1) {
        fprintf(stderr, "c t2 pileup at %d for alt %c\n", int(p), BASES[k]);
        printPileup(nullptr, p, tumor, T2);
    }
    const bool debug = site.locus.debugLevel & 2;
    if (debug) fprintf(stderr, "c calc t2 likelihood at locus %d alt %c\n", int(p), BASES[k]);
    double L[GENOTYPE_COUNT] = {};
    int64_t count[4] = {}, qualSum[4] = {}, forward[4] = {}, reverse[4] = {};
    int64_t forwardTotal = 0, reverseTotal = 0;
    int updates = 0;
    for (const PileupElement& element : tumor) {
        if (has_all(element, T2)) {
            update_model(caller->germlineModel, r, element.base, element, L, debug, updates);
            ++alt.t2Count;
            ++count[element.base];
            qualSum[element.base] += element.quality;
        }
        // Tested apart from T2 because the strand masks do not ask for KEPT: a dropped mate still
        // counts for its strand.
        if (has_all(element, FORWARD_ELEMENTS)) {
            ++forward[element.base];
            ++forwardTotal;
        }
        if (has_all(element, REVERSE_ELEMENTS)) {
            ++reverse[element.base];
            ++reverseTotal;
        }
    }
    const double rr = L[genotypeIndex(r, r)];
    // The sign is the reverse of the normal's: here a high value speaks for the alternate. It
    // replaces the LOD of the earlier pass, and writeCalls ranks the alternates by it.
    alt.init_t_lod = logSumLog10(L[genotypeIndex(r, k)], L[genotypeIndex(k, k)]) - rr;
    if (debug) fprintf(stderr, "c tumorLOD at locus %d alt %c is %.6f\n", int(p), BASES[k], alt.init_t_lod);
    if (alt.t2Count == 0 && !param.out_all_locus) {
        alt.status |= ALT_NO_T2_READ;
        return false;
    }
    alt.t_alt_count = count[k];
    alt.t_ref_count = count[r];
    alt.t_alt_sum = qualSum[k];
    alt.t_ref_sum = qualSum[r];
    const int64_t both = alt.t_alt_count + alt.t_ref_count;
    // Both counts can be zero, either under out_all_locus or when the T2 elements show only other
    // bases.
    alt.tumor_f = both == 0 ? 0 : double(alt.t_alt_count) / double(both);
    alt.forwardRef = forward[r];
    alt.reverseRef = reverse[r];
    alt.forwardAlt = forward[k];
    alt.reverseAlt = reverse[k];
    alt.forwardFraction =
        alt.forwardAlt < 1 ? 0 : double(alt.forwardAlt) / double(alt.forwardAlt + alt.forwardRef);
    alt.reverseFraction =
        alt.reverseAlt < 1 ? 0 : double(alt.reverseAlt) / double(alt.reverseAlt + alt.reverseRef);
    alt.t_lod_fstar = calcTumorLod(tables, tumor, T2, r, k, alt.tumor_f);
    alt.t_lod_fstar_forward = calcTumorLod(tables, tumor, FORWARD_ELEMENTS, r, k, alt.forwardFraction);
    alt.t_lod_fstar_reverse = calcTumorLod(tables, tumor, REVERSE_ELEMENTS, r, k, alt.reverseFraction);
    const StrandArtifactPowerCalculator& strand = caller->strandArtifactPower;
    // The strands are crossed on purpose of the pairing in setFailures: the power for a
    // positive-strand artifact comes from the reverse depth and is judged there with the reverse
    // LOD, and the other way round.
    alt.power_to_detect_positive_strand_artifact = strand.power(int(reverseTotal), alt.tumor_f);
    alt.power_to_detect_negative_strand_artifact = strand.power(int(forwardTotal), alt.tumor_f);
    return true;
}

// Collects how far p lies from both ends of each T2 read showing the alternate. Distances are in
// reference coordinates with end exclusive: a read from 100 to 200 gives 30 and 69 at position
// 130.
void TNsnv::Engine::readPositionTest(Locus p, int r, int k, const std::vector<PileupElement>& tumor,
                                     AltCandidate& alt) {
    // The vectors are members reused for each alternate, so leftovers would mix into this one's
    // medians.
    forwardOffsets.clear();
    reverseOffsets.clear();
    for (const PileupElement& element : tumor) {
        if (!has_all(element, T2)) continue;
        const Read& read = *element.read;
        // Has to come before the skip below, which passes over the reference elements.
        if (element.base == r) alt.t_ref_max_mapq = std::max(alt.t_ref_max_mapq, read.mapq);
        if (element.base != k) continue;
        alt.t_alt_max_mapq = std::max(alt.t_alt_max_mapq, read.mapq);
        forwardOffsets.push_back(int64_t(p) - int64_t(read.pos));
        reverseOffsets.push_back(int64_t(read.end) - int64_t(p) - 1);
    }
    // median_and_mad expects its values in ascending order.
    std::sort(forwardOffsets.begin(), forwardOffsets.end());
    std::sort(reverseOffsets.begin(), reverseOffsets.end());
    if (site.locus.debugLevel & 1) {
        fprintf(stderr, "c forwardOffset at locus %d alt %c \n", int(p), BASES[k]);
        for (int64_t offset : forwardOffsets) fprintf(stderr, "%d ", int(offset));
        fputc('\n', stderr);
        fprintf(stderr, "c reverseOffset at locus %d alt %c \n", int(p), BASES[k]);
        for (int64_t offset : reverseOffsets) fprintf(stderr, "%d ", int(offset));
        fputc('\n', stderr);
    }
    median_and_mad(forwardOffsets, alt.fpirMedian, alt.fpirMad);
    median_and_mad(reverseOffsets, alt.rpirMedian, alt.rpirMad);
}

// Collects every failure that applies instead of stopping at the first, so a call can list
// several. The triallelic bit is not set here, as it needs all alternates; writeCalls adds it.
void TNsnv::Engine::setFailures(AltCandidate& alt) const {
    const LocusState& locus = site.locus;
    auto fail = [&](FailureBit bit) { alt.failures |= 1 << bit; };
    if (alt.t_lod_fstar < param.min_tumor_lod) fail(FAIL_FSTAR_TUMOR_LOD);
    if (param.detect_pon) return;  // a panel of normals keeps every site the tumor LOD holds
    if (site.t_del_count >= param.max_indel || site.t_ins_count >= param.max_indel) fail(FAIL_NEARBY_GAP_EVENTS);
    // A negative contaminant LOD counts as 0 and never lowers the bar. With a minimum tumor LOD of
    // 6 and a contaminant LOD of 1.5, the tumor LOD must exceed 7.5; equality fails.
    if (param.contaminant_frac > 0 &&
        alt.t_lod_fstar <= std::max(0.0, alt.contaminant_lod) + double(param.min_tumor_lod))
        fail(FAIL_POSSIBLE_CONTAMINATION);
    if (caller->samples.normalId >= 0) {
        // Independent of the check below: at a germline site an alternate can fail both
        // thresholds.
        if (locus.germlineSite() && alt.init_n_lod < param.min_dbsnp_normal_lod) fail(FAIL_GERMLINE_RISK);
        if (alt.init_n_lod < param.min_normal_lod) fail(FAIL_NORMAL_LOD);
    }
    // Count or fraction alone is not enough; the summed base quality must also exceed its limit,
    // so a few poor bases in the normal do not reject a call.
    if ((alt.n_alt_count >= param.max_normal_alt_cnt || alt.normal_f >= param.max_normal_alt_frac) &&
        alt.n_alt_sum > param.max_normal_alt_qsum)
        fail(FAIL_ALT_ALLELE_IN_NORMAL);
    // A median of -1 means that there were no alternate reads and is not taken as clustering. Both
    // a small median and a small spread are needed: reads near an end but widely scattered pass.
    auto clustered = [&](double median, double mad) {
        return median >= 0 && median <= param.min_pir_median && mad <= param.min_pir_mad;
    };
    if (clustered(alt.fpirMedian, alt.fpirMad) || clustered(alt.rpirMedian, alt.rpirMad))
        fail(FAIL_CLUSTERED_READ_POSITION);
    // Acts as a floor on the best alternate read: one T2 read reaching the value is enough to
    // pass.
    if (alt.t_alt_max_mapq < param.max_alt_mapq) fail(FAIL_POOR_MAPPING_REGION_ALTERNATE_ALLELE_MAPQ);
    // A weak LOD on one strand counts only if that strand's depth gave enough power to expect a
    // better one; otherwise thin coverage would look like an artifact.
    if ((alt.power_to_detect_negative_strand_artifact >= param.min_strand_bias_power &&
         alt.t_lod_fstar_forward < param.min_strand_bias_lod) ||
        (alt.power_to_detect_positive_strand_artifact >= param.min_strand_bias_power &&
         alt.t_lod_fstar_reverse < param.min_strand_bias_lod))
        fail(FAIL_STRAND_ARTIFACT);
    // The first test keeps an empty tally from being divided by zero.
    if (site.total_reads > 0 && float(site.map_Q0_reads) / float(site.total_reads) >= param.max_mapq0_frac)
        fail(FAIL_POOR_MAPPING_REGION_MAPQ0);
    // A COSMIC entry outweighs the panel, so a known site is not rejected for being seen in
    // normals.
    if ((locus.flags & LocusState::PON_SITE) && !(locus.flags & LocusState::COSMIC_SITE))
        fail(FAIL_SEEN_IN_PANEL_OF_NORMALS);
}

// Relies on the depths counted by tallyPileups. Both normal powers are stored, and germlineSite
// decides which one enters the combined power.
void TNsnv::Engine::computePowers() {
    const LocusState& locus = site.locus;
    site.tumor_power = tumorPowerAt(locus.tumorDepth);
    site.normal_power_nsp = normalPowerAt(locus.normalCount, false);
    site.normal_power_wsp = normalPowerAt(locus.normalCount, true);
    site.normal_power = locus.germlineSite() ? site.normal_power_wsp : site.normal_power_nsp;
    // Tumor and normal must both have the power, hence the product: 0.9 and 0.8 give 0.72. Without
    // a normal sample the tumor's stands alone.
    site.power = caller->samples.normalId >= 0 ? site.tumor_power * site.normal_power : site.tumor_power;
}

void TNsnv::Engine::writeCalls(Locus p) {
    const bool debug = site.locus.debugLevel & 1;
    // Printed before computePowers and the triallelic check, so the power fields of site still
    // hold their initial values and that failure bit is not set yet.
    if (debug)
        for (const AltCandidate& alt : site.alts) {
            if (alt.status != ALT_CANDIDATE) continue;
            fprintf(stderr, "candidate score = %.6f\n", alt.init_t_lod);
            callLine.clear();
            appendCallStatsLine(callLine, p, alt);
            fputs(callLine.c_str(), stderr);
        }
    // One table line per surviving alternate and no VCF record. The triallelic check and
    // out_only_pass do not apply on this path.
    if (param.out_all_allele) {
        computePowers();
        for (const AltCandidate& alt : site.alts) {
            if (alt.status != ALT_CANDIDATE || !tempFiles[CALL_STATS]) continue;
            callLine.clear();
            appendCallStatsLine(callLine, p, alt);
            tempFiles[CALL_STATS]->write(callLine.data(), callLine.size());
        }
        return;
    }
    int strong = 0;
    const AltCandidate* selected = nullptr;
    for (const AltCandidate& alt : site.alts) {
        if (alt.status != ALT_CANDIDATE) continue;
        // Two measures are in use: t_lod_fstar decides how many alternates are strong, init_t_lod
        // which one is reported. On equal init_t_lod the later base wins.
        strong += alt.t_lod_fstar >= param.min_tumor_lod;
        if (!selected || alt.init_t_lod >= selected->init_t_lod) selected = &alt;
    }
    // The bit goes to all four entries, including the selected one, so with out_only_pass such a
    // site is not written.
    if (strong > 1)
        for (AltCandidate& alt : site.alts) alt.failures |= 1 << FAIL_TRIALLELIC_SITE;
    if (!selected || (selected->failures && param.out_only_pass)) return;
    computePowers();
    LocusState& locus = site.locus;
    const bool withNormal = caller->samples.normalId >= 0;
    // Covered means at least 14 tumor reads and, with a normal sample, at least 8 normal reads, or
    // 19 at a germline site.
    const bool normalCovered = locus.normalCount >= (locus.germlineSite() ? 19 : 8);
    const bool covered = locus.tumorDepth > 13 && (!withNormal || normalCovered);
    // Set before writeCall, which passes site on to both output forms.
    locus.flags = uint8_t(covered ? locus.flags | LocusState::COVERED : locus.flags & ~LocusState::COVERED);
    writeCall(p, *selected);
    if (debug) {
        callLine.clear();
        appendCallStatsLine(callLine, p, *selected);
        fputs(callLine.c_str(), stderr);
    }
}

void TNsnv::Engine::appendCallStatsLine(std::string& line, Locus p, const AltCandidate& alt) const {
    char context[8];
    call_context(context, p, refBases.data(), refStart, Locus(refBases.size()));
    append_call_stats_line(line, names, p, context, site, alt);
}

void TNsnv::Engine::writeCall(Locus p, const AltCandidate& alt) {
    if (tempFiles[CALL_STATS]) {
        callLine.clear();
        appendCallStatsLine(callLine, p, alt);
        tempFiles[CALL_STATS]->write(callLine.data(), callLine.size());
    }
    if (!tempWriter) return;
    // The record points into refBases and alt, so both must stay untouched until record.write is
    // done. p has to lie inside the reference window.
    const char* refBase = &refBases[p - refStart];
    fill_call_record(record, names, p, refBase, &alt.altBase, site, alt);
    IOHandle* out = tempWriter->output();
    record.write(out, caller->header.samples);
    // Checked before the record is indexed, so the index gets no entry for a record that failed to
    // write.
    if (out->error()) {
        fprintf(stderr, "%s: %s\n", tempPaths[VCF].c_str(), out->strerror());
        throw std::runtime_error(caller->name + ": failed to write to temp file");
    }
    // A half-open interval of one base.
    tempWriter->indexRecord(uint32_t(p), uint32_t(p + 1));
}

// title is a format string that must take exactly one int; null leaves the heading out. The count
// at the end covers only the elements that pass mask.
void TNsnv::Engine::printPileup(const char* title, Locus p, const std::vector<PileupElement>& pileup,
                                uint32_t mask) {
    if (title) fprintf(stderr, title, int(p));
    std::vector<std::string> lines;
    char line[512];
    for (const PileupElement& element : pileup) {
        if (!has_all(element, mask)) continue;
        // With mask 0 elements without BASE get here too; the & 3 keeps whatever base they hold
        // within the four letters. A line too long for the buffer is cut.
        snprintf(line, sizeof line, "%s %c %d %c\n", element.read->name, BASES[element.base & 3], element.quality,
                 element.read->flag & 0x10 ? 'N' : 'P');
        lines.push_back(line);
    }
    // Sorted as text, which makes the listing independent of the pileup's order.
    std::sort(lines.begin(), lines.end());
    for (const std::string& text : lines) fputs(text.c_str(), stderr);
    fprintf(stderr, "Total cnt = %d\n", int(lines.size()));
}
