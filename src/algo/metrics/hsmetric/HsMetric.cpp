/*
 * Turns the hybrid-selection counts into one tab-separated table line. The builder owns the target
 * list, bait list and bait set, maps both lists to the contig order of the reads and hands
 * pointers to them to each metric it creates. finalize lets the base class finish, then estimates
 * the library size from the pair counts and feeds it to the penalty for each coverage goal.
 * getLines writes the fields in the order of the title string.
 */
#include "algo/metrics/hsmetric/HsMetric.h"

#include <cmath>
#include <cstdio>

namespace {
// Maps each read contig, by position, to its entries in the list and to the list's own contig
// number; a contig the list lacks gets nullptr and -1. The result points into the list, which must
// therefore stay alive and unchanged.
ReadIntervals read_intervals(const IntervalList& list, const std::vector<Contig>& readContigs) {
    ReadIntervals intervals;
    const IntervalList::Entries& entries = list.getTargets();
    intervals.entries = &entries;
    intervals.count = int64_t(list.total);
    for (const Contig& contig : readContigs) {
        auto found = list.contigIndex.find(contig.name);
        // The index may name a contig beyond the end of the entries; such a contig counts as not
        // listed.
        const bool listed = found != list.contigIndex.end() && size_t(found->second) < entries.size();
        intervals.byTid.push_back(listed ? &entries[size_t(found->second)] : nullptr);
        intervals.listContig.push_back(listed ? found->second : -1);
    }
    return intervals;
}

// The columns must keep the order of the append calls in getLines; a new title needs its value at
// the same place there.
constexpr const char* titles_text =
    "BAIT_SET\tGENOME_SIZE\tBAIT_TERRITORY\tTARGET_TERRITORY\tBAIT_DESIGN_EFFICIENCY\tTOTAL_READS\tPF_READS\t"
    "PF_UNIQUE_READS\tPCT_PF_READS\tPCT_PF_UQ_READS\tPF_UQ_READS_ALIGNED\tPCT_PF_UQ_READS_ALIGNED\tPF_UQ_BASES_ALIGNED\t"
    "ON_BAIT_BASES\tNEAR_BAIT_BASES\tOFF_BAIT_BASES\tON_TARGET_BASES\tPCT_SELECTED_BASES\tPCT_OFF_BAIT\t"
    "ON_BAIT_VS_SELECTED\tMEAN_BAIT_COVERAGE\tMEAN_TARGET_COVERAGE\tPCT_USABLE_BASES_ON_BAIT\t"
    "PCT_USABLE_BASES_ON_TARGET\tFOLD_ENRICHMENT\tZERO_CVG_TARGETS_PCT\tFOLD_80_BASE_PENALTY\tPCT_TARGET_BASES_2X\t"
    "PCT_TARGET_BASES_10X\tPCT_TARGET_BASES_20X\tPCT_TARGET_BASES_30X\tPCT_TARGET_BASES_40X\tPCT_TARGET_BASES_50X\t"
    "PCT_TARGET_BASES_100X\tHS_LIBRARY_SIZE\tHS_PENALTY_10X\tHS_PENALTY_20X\tHS_PENALTY_30X\tHS_PENALTY_40X\t"
    "HS_PENALTY_50X\tHS_PENALTY_100X\tAT_DROPOUT\tGC_DROPOUT";

// The tab goes before the value, so the line must already hold its first field. Counts use this
// overload to print every digit.
void append(std::string& line, int64_t value) {
    line += '\t';
    line += std::to_string(value);
}

// %g keeps six significant digits: 0.123456789 becomes 0.123457 and 1234567 becomes 1.23457e+06.
void append(std::string& line, double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "\t%g", value);
    line += buffer;
}
}  // namespace

HsMetricBuilder::HsMetricBuilder(IntervalList targetList, IntervalList baitList, std::unique_ptr<BaitSet> baitSet,
                                 const std::vector<Contig>& readContigs)
    : targets(std::move(targetList)), baits(std::move(baitList)), baitSet(std::move(baitSet)) {
    // Reads the members, not the parameters, which have been moved from; the pointers stored here
    // must refer to the lists the builder keeps.
    targetIntervals = read_intervals(targets, readContigs);
    baitIntervals = read_intervals(baits, readContigs);
}

std::unique_ptr<ReadMetrics> HsMetricBuilder::create() const {
    // Passes addresses of the builder's own members, so the builder must outlive the metric.
    return std::make_unique<HsMetric>(&nearDistance, baitSet.get(), &targetIntervals, &baitIntervals);
}

void HsMetric::reset() {
    TargetMetric::reset();
    for (double* value : {&BAIT_DESIGN_EFFICIENCY, &PCT_USABLE_BASES_ON_BAIT, &PCT_USABLE_BASES_ON_TARGET, &HS_PENALTY_10X,
                          &HS_PENALTY_20X, &HS_PENALTY_30X, &HS_PENALTY_40X, &HS_PENALTY_50X, &HS_PENALTY_100X})
        *value = 0;
    HS_LIBRARY_SIZE = 0;
}

void HsMetric::finalize() {
    // Has to come first: the penalties below read inherited fields such as FOLD_80_BASE_PENALTY.
    TargetMetric::finalize();
    if (baitSet_->BAIT_TERRITORY > 0)
        BAIT_DESIGN_EFFICIENCY = double(baitSet_->TARGET_TERRITORY) / double(baitSet_->BAIT_TERRITORY);
    if (pfBases > 0) {
        PCT_USABLE_BASES_ON_BAIT = double(ON_BAIT_BASES) / double(pfBases);
        PCT_USABLE_BASES_ON_TARGET = double(ON_TARGET_BASES) / double(pfBases);
    }
    // Needed before the penalties, which all take it; a size of 0 makes each of them 0.
    HS_LIBRARY_SIZE = estimateLibrarySize(pairsNearBaits, uniquePairsNearBaits);
    HS_PENALTY_10X = calculateHsPenalty(HS_LIBRARY_SIZE, 10);
    HS_PENALTY_20X = calculateHsPenalty(HS_LIBRARY_SIZE, 20);
    HS_PENALTY_30X = calculateHsPenalty(HS_LIBRARY_SIZE, 30);
    HS_PENALTY_40X = calculateHsPenalty(HS_LIBRARY_SIZE, 40);
    HS_PENALTY_50X = calculateHsPenalty(HS_LIBRARY_SIZE, 50);
    HS_PENALTY_100X = calculateHsPenalty(HS_LIBRARY_SIZE, 100);
}

// Solves U / x = 1 - exp(-P / x) for the library size x by bisection.
int64_t HsMetric::estimateLibrarySize(int64_t pairs, int64_t uniquePairs) {
    // Without at least one duplicate pair the equation has no finite solution, and 0 stands for
    // unknown.
    if (pairs - uniquePairs < 1 || pairs < 1) return 0;
    const double P = double(pairs), U = double(uniquePairs);
    // Positive below the solution and negative above it. 1000 pairs with 900 unique ones give a
    // library of about 4660.
    auto f = [&](double x) { return U / x - 1 + std::exp(-P / x); };
    double m = 100;
    // With very few duplicates f stays positive until m * U overflows: no
    // finite upper bound exists and the size is unknown.
    while (f(m * U) >= 0) {
        m *= 10;
        if (!std::isfinite(m * U)) return 0;
    }
    // Bounds are multiples of U. 1 is a valid lower one, since f(U) is exp(-P / U) and so
    // positive.
    double low = 1, high = m;
    // 40 halvings shrink a range of 1 to 100 to about 1e-10.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        const double v = f(mid * U);
        if (v == 0) break;
        if (v > 0)
            low = mid;
        else
            high = mid;
    }
    return int64_t(U * (low + high) / 2);
}

// Searches for the factor x by which sequencing must grow to reach the coverage goal, then
// expresses the cost as a penalty. Returns 0 when the library size is unknown and -1 when no
// usable factor is found.
double HsMetric::calculateHsPenalty(int64_t librarySize, int32_t coverageGoal) const {
    if (librarySize < 1) return 0;
    const double L = double(librarySize);
    const double targetTerritory = double(baitSet_->TARGET_TERRITORY);
    const double mean = baitSet_->TARGET_TERRITORY < 1 ? 0 : double(ON_TARGET_FROM_PAIR_BASES) / targetTerritory;
    const double fold80 = FOLD_80_BASE_PENALTY;
    const double onTarget = PF_UQ_BASES_ALIGNED < 1 ? 0 : double(ON_TARGET_BASES) / double(PF_UQ_BASES_ALIGNED);
    const double P = double(pairsNearBaits), U = double(uniquePairsNearBaits);
    // The needed growth in unique pairs: goal 100 at mean 50 with a fold-80 penalty of 1.5 gives
    // 3. Without target coverage it is 0, which ends in -1.
    const double m = mean > 0 ? double(coverageGoal) / mean * fold80 : 0;
    bool up = mean > 0 && m >= 1;
    double x = m, step = 1;
    for (int i = 0; i < 10000; ++i) {
        const double v = P * x;
        // Unique pairs expected from v sequenced ones, relative to U. Duplicates make w grow more
        // slowly than x, and it cannot exceed L / U.
        const double w = L * (1 - std::exp(-v / L)) / U;
        if (std::fabs(w - m) <= 0.001 * m) {
            if (x == -1 || v <= 0 || m * U / v <= 0 || onTarget <= 0) return -1;
            // Sequenced pairs per unique pair, times fold-80, over the on-target share: 6000 pairs
            // for 3 * 1000 unique ones, 1.5 and 0.5 give 2 * 1.5 / 0.5 = 6.
            return (v / (m * U)) * fold80 / onTarget;
        }
        // The search has passed the goal: turn round and halve the step, so that x closes in on
        // it.
        if ((w < m && !up) || (w > m && up)) {
            step /= 2;
            up = !up;
        }
        x += up ? step : -step;
    }
    // Reached when the library is too small: with L = 4660 and U = 900, w stays below 5.2, so a
    // growth of 6 is out of reach.
    return -1;
}

void HsMetric::getTitles(std::vector<std::string>& titles) const { titles.push_back(titles_text); }

void HsMetric::getLines(std::vector<std::vector<std::string>>& lines) const {
    std::string line = baitSet_->BAIT_SET;
    append(line, baitSet_->GENOME_SIZE);
    append(line, baitSet_->BAIT_TERRITORY);
    append(line, baitSet_->TARGET_TERRITORY);
    append(line, BAIT_DESIGN_EFFICIENCY);
    // The declared type of the loop variable picks the append overload, so counts and fractions go
    // in separate loops.
    for (int64_t value : {TOTAL_READS, PF_READS, PF_UNIQUE_READS}) append(line, value);
    append(line, PCT_PF_READS);
    append(line, PCT_PF_UQ_READS);
    append(line, PF_UQ_READS_ALIGNED);
    append(line, PCT_PF_UQ_READS_ALIGNED);
    for (int64_t value : {PF_UQ_BASES_ALIGNED, ON_BAIT_BASES, NEAR_BAIT_BASES, OFF_BAIT_BASES, ON_TARGET_BASES})
        append(line, value);
    for (double value : {PCT_SELECTED_BASES, PCT_OFF_BAIT, ON_BAIT_VS_SELECTED, MEAN_BAIT_COVERAGE, MEAN_TARGET_COVERAGE,
                         PCT_USABLE_BASES_ON_BAIT, PCT_USABLE_BASES_ON_TARGET, FOLD_ENRICHMENT, ZERO_CVG_TARGETS_PCT,
                         FOLD_80_BASE_PENALTY, PCT_TARGET_BASES_2X, PCT_TARGET_BASES_10X, PCT_TARGET_BASES_20X,
                         PCT_TARGET_BASES_30X, PCT_TARGET_BASES_40X, PCT_TARGET_BASES_50X, PCT_TARGET_BASES_100X})
        append(line, value);
    // Appended by itself between the two lists of doubles to print as a whole number in its
    // column.
    append(line, HS_LIBRARY_SIZE);
    for (double value : {HS_PENALTY_10X, HS_PENALTY_20X, HS_PENALTY_30X, HS_PENALTY_40X, HS_PENALTY_50X,
                         HS_PENALTY_100X, AT_DROPOUT, GC_DROPOUT})
        append(line, value);
    // Adds one table with a single row.
    lines.push_back({line});
}
