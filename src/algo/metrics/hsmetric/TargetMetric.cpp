/*
 * Sorts each read through flag filters, counts its aligned bases against baits and targets, and
 * turns the sums into coverage and dropout columns. handleRead looks up the overlapping entries
 * into foundTargets_ and foundBaits_, and countAlignedBases fills blocks_, which the target and
 * bait counters then share. Reads of a contig must arrive by ascending start, because the lookup
 * cursors never step back. Metrics filled separately are joined by merge, which adds raw counts
 * and depths only, so finalize belongs after the last merge. The dropout columns are added to in
 * place and must be 0 when finalize starts, as after reset.
 */
#include "algo/metrics/hsmetric/TargetMetric.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "algo/metrics/hsmetric/BaitSet.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"

namespace {
// Null for an unmapped contig number, one past the table, or a contig without entries in the list.
// The counting methods dereference the result unchecked because a non-empty found list proves that
// the entries exist.
const std::vector<IntervalListEntry>* entries_of(const ReadIntervals& intervals, int tid) {
    return tid >= 0 && size_t(tid) < intervals.byTid.size() ? intervals.byTid[size_t(tid)] : nullptr;
}
}  // namespace

// Positions are signed: a bait within the near distance of its contig's
// start would wrap below 0 and never be found.
void TargetMetric::findOverlappingIntervals(int64_t start, int64_t end, const std::vector<IntervalListEntry>& entries,
                                            int32_t& cursor, int64_t widening, std::vector<int32_t>& found) const {
    // The cursor permanently drops entries ending more than widening before this start, which
    // holds for later reads only if their starts do not decrease. It also ties a cursor to one
    // widening: 0 for targets, the near distance for baits. The scan below leaves the cursor
    // alone, so an entry that overlaps this read is still there for the next.
    found.clear();
    const int32_t n = int32_t(entries.size());
    while (cursor < n && int64_t(entries[size_t(cursor)].end) + widening < start) ++cursor;
    for (int32_t i = cursor; i < n; ++i) {
        const IntervalListEntry& entry = entries[size_t(i)];
        // With widening 250, a bait at [100, 200) covers [0, 450): its low end of -150 is cut to
        // 0, and a read at [0, 50) is found.
        const int64_t low = std::max<int64_t>(int64_t(entry.begin) - widening, 0);
        if (std::max(start, low) < std::min(end, int64_t(entry.end) + widening))
            found.push_back(i);
        else if (end < low)
            break;
    }
}

void TargetMetric::handleRead(BAMRead& read, const std::string&, Locus) {
    const uint16_t flag = read.flag;
    // Secondary and supplementary lines repeat a read that has its own primary line, so they do
    // not count even in the total. Reads failing the quality flag below count in the total and
    // nowhere else.
    if (flag & (0x100 | 0x800)) return;
    ++TOTAL_READS;
    if (flag & 0x200) return;
    const bool mapped = !(flag & 0x4);
    foundTargets_.clear();
    foundBaits_.clear();
    if (mapped) {
        // A metric serves one piece, so one contig; the check keeps the
        // cursors right whatever hands it reads.
        if (read.tid != cursorTid_) {
            cursorTid_ = read.tid;
            targetCursor_ = baitCursor_ = 0;
        }
        // The lookup runs before duplicates are turned away, since the pair counts below need
        // foundBaits_ for duplicates too.
        if (const auto* entries = entries_of(*targets_, read.tid))
            findOverlappingIntervals(read.pos, read.end, *entries, targetCursor_, 0, foundTargets_);
        if (const auto* entries = entries_of(*baits_, read.tid))
            findOverlappingIntervals(read.pos, read.end, *entries, baitCursor_, *nearDistance_, foundBaits_);
    }
    ++PF_READS;
    pfBases += read.len;
    // The mask accepts a first read of a pair with both mates mapped, so a pair counts once,
    // judged by where its first read lies. A duplicate raises pairsNearBaits but not
    // uniquePairsNearBaits; the gap between the two is what a library size estimate works from.
    if ((flag & 0x4d) == 0x41 && !foundBaits_.empty()) {
        ++pairsNearBaits;
        if (flag & 0x400) return;
        ++uniquePairsNearBaits;
    } else if (flag & 0x400) {
        return;
    }
    ++PF_UNIQUE_READS;
    // Reads with mapping quality 0 stay in PF_UNIQUE_READS but add no aligned read, base or depth.
    if (mapped && read.mapq != 0) countAlignedBases(read, read.tid);
}

void TargetMetric::countAlignedBases(BAMRead& read, int tid) {
    ++PF_UQ_READS_ALIGNED;
    // A read stored without bases (SEQ "*") is an aligned read with no
    // aligned bases: it adds nothing on or off the baits and no depth, as
    // it adds no PF bases.
    if (read.len <= 0) return;
    blocks_.clear();
    int64_t alignedBases = 0;
    CigarBlock block;
    read.initBlocks(&block, read.pos, read.end, CIGAR_CLASS_MATCH);
    while (read.nextBlock(&block)) {
        blocks_.push_back({block.ref_start, block.ref_end});
        alignedBases += int64_t(block.ref_end) - int64_t(block.ref_start);
    }
    // These bases are split completely into on, near and off bait by countBaitBases, so the three
    // counters add up to this one.
    PF_UQ_BASES_ALIGNED += alignedBases;
    countTargetBases(read, tid);
    countBaitBases(read, tid, alignedBases);
}

void TargetMetric::countTargetBases(const BAMRead& read, int tid) {
    if (foundTargets_.empty()) return;
    const auto& entries = *entries_of(*targets_, tid);
    const int listContig = targets_->listContig[size_t(tid)];
    const bool mateMapped = (read.flag & 0x9) == 0x1;
    for (int32_t index : foundTargets_) {
        const IntervalListEntry& target = entries[size_t(index)];
        std::vector<uint16_t>* depths = nullptr;
        for (const Block& block : blocks_) {
            const int64_t low = std::max<int64_t>(target.begin, block.start);
            const int64_t high = std::min<int64_t>(target.end, block.end);
            if (low >= high) continue;
            ON_TARGET_BASES += high - low;
            if (mateMapped) ON_TARGET_FROM_PAIR_BASES += high - low;
            // The depth vector is created at the first aligned base inside the target. A target
            // spanned only by a gap in the alignment therefore gets no map entry, and later steps
            // treat a missing entry as depth 0. The pointer stays valid across blocks because map
            // nodes do not move.
            if (!depths) {
                auto [it, inserted] = targetDepths.try_emplace(TargetKey(listContig, index));
                if (inserted) it->second.assign(target.end - target.begin, 0);
                depths = &it->second;
            }
            for (int64_t p = low; p < high; ++p) {
                uint16_t& depth = (*depths)[size_t(p - target.begin)];
                // Depth stops at max_depth instead of wrapping, while ON_TARGET_BASES above goes
                // on counting.
                if (depth < max_depth) ++depth;
            }
        }
    }
}

// The found baits include those merely within the near distance, so a read with one of them has no
// off-bait bases: what misses the baits is near. A read aligned in one block at [100, 200) with a
// bait at [150, 300) gives 50 bases on and 50 near.
void TargetMetric::countBaitBases(const BAMRead& read, int tid, int64_t alignedBases) {
    if (foundBaits_.empty()) {
        OFF_BAIT_BASES += alignedBases;
        return;
    }
    const auto& entries = *entries_of(*baits_, tid);
    int64_t onBait = 0;
    for (int32_t index : foundBaits_) {
        const IntervalListEntry& bait = entries[size_t(index)];
        // Skips near baits lying wholly before the read; the break below relies on the entries
        // being sorted by start.
        if (read.pos >= bait.end) continue;
        if (bait.begin >= read.end) break;
        for (const Block& block : blocks_)
            onBait += std::max<int64_t>(0, std::min<int64_t>(bait.end, block.end) - std::max<int64_t>(bait.begin, block.start));
    }
    ON_BAIT_BASES += onBait;
    NEAR_BAIT_BASES += alignedBases - onBait;
}

// Both metrics must come from the same design, since targets are matched by contig number and
// entry index alone. A metric of another class makes the cast throw.
void TargetMetric::merge(const ReadMetrics& other) {
    const auto& from = dynamic_cast<const TargetMetric&>(other);
    TOTAL_READS += from.TOTAL_READS;
    PF_READS += from.PF_READS;
    pfBases += from.pfBases;
    PF_UNIQUE_READS += from.PF_UNIQUE_READS;
    pairsNearBaits += from.pairsNearBaits;
    uniquePairsNearBaits += from.uniquePairsNearBaits;
    PF_UQ_READS_ALIGNED += from.PF_UQ_READS_ALIGNED;
    PF_UQ_BASES_ALIGNED += from.PF_UQ_BASES_ALIGNED;
    ON_BAIT_BASES += from.ON_BAIT_BASES;
    NEAR_BAIT_BASES += from.NEAR_BAIT_BASES;
    OFF_BAIT_BASES += from.OFF_BAIT_BASES;
    ON_TARGET_BASES += from.ON_TARGET_BASES;
    ON_TARGET_FROM_PAIR_BASES += from.ON_TARGET_FROM_PAIR_BASES;
    for (const auto& [key, depths] : from.targetDepths) {
        // A target seen only by the other metric starts as zeros of the same length, so one loop
        // serves new and known targets.
        auto [it, inserted] = targetDepths.try_emplace(key, depths.size(), uint16_t(0));
        std::vector<uint16_t>& depth_ref = it->second;
        if (depth_ref.size() != depths.size()) throw std::logic_error("depth_ref.size() != size");
        // Adding in 32 bits before the cap keeps the sum from wrapping: 32000 and 1000 give 32767.
        // The result equals that of one metric having seen both sets of reads.
        for (size_t i = 0; i < depths.size(); ++i)
            depth_ref[i] = uint16_t(std::min<int32_t>(int32_t(depth_ref[i]) + depths[i], max_depth));
    }
}

void TargetMetric::reset() {
    for (int64_t* counter : {&TOTAL_READS, &PF_READS, &pfBases, &PF_UNIQUE_READS, &pairsNearBaits, &uniquePairsNearBaits,
                             &PF_UQ_READS_ALIGNED, &PF_UQ_BASES_ALIGNED, &ON_BAIT_BASES, &NEAR_BAIT_BASES,
                             &OFF_BAIT_BASES, &ON_TARGET_BASES, &ON_TARGET_FROM_PAIR_BASES})
        *counter = 0;
    for (double* value : {&PCT_PF_READS, &PCT_PF_UQ_READS, &PCT_PF_UQ_READS_ALIGNED, &PCT_SELECTED_BASES, &PCT_OFF_BAIT,
                          &ON_BAIT_VS_SELECTED, &MEAN_BAIT_COVERAGE, &FOLD_ENRICHMENT, &MEAN_TARGET_COVERAGE,
                          &ZERO_CVG_TARGETS_PCT, &FOLD_80_BASE_PENALTY, &PCT_TARGET_BASES_2X, &PCT_TARGET_BASES_10X,
                          &PCT_TARGET_BASES_20X, &PCT_TARGET_BASES_30X, &PCT_TARGET_BASES_40X, &PCT_TARGET_BASES_50X,
                          &PCT_TARGET_BASES_100X, &AT_DROPOUT, &GC_DROPOUT})
        *value = 0;
    targetDepths.clear();
    // Without this, a pass starting again at the front of the same contig would miss the entries
    // already dropped.
    targetCursor_ = baitCursor_ = 0;
    cursorTid_ = -1;
}

void TargetMetric::finalize() {
    // Without reads the derived columns keep their zeros. The PCT columns are fractions from 0 to
    // 1, and each ratio below is guarded against an empty denominator.
    if (TOTAL_READS == 0) return;
    const double total = double(TOTAL_READS);
    PCT_PF_READS = double(PF_READS) / total;
    PCT_PF_UQ_READS = double(PF_UNIQUE_READS) / total;
    if (PF_UNIQUE_READS > 0) PCT_PF_UQ_READS_ALIGNED = double(PF_UQ_READS_ALIGNED) / double(PF_UNIQUE_READS);
    const int64_t selected = ON_BAIT_BASES + NEAR_BAIT_BASES;
    const int64_t all = selected + OFF_BAIT_BASES;
    if (all > 0) {
        PCT_SELECTED_BASES = double(selected) / double(all);
        PCT_OFF_BAIT = double(OFF_BAIT_BASES) / double(all);
    }
    if (selected > 0) ON_BAIT_VS_SELECTED = double(ON_BAIT_BASES) / double(selected);
    const double baitTerritory = double(baitSet_->BAIT_TERRITORY), genomeSize = double(baitSet_->GENOME_SIZE);
    if (baitSet_->BAIT_TERRITORY > 0) {
        MEAN_BAIT_COVERAGE = double(ON_BAIT_BASES) / baitTerritory;
        // The on-bait share over the baits' share of the genome: half of the bases on baits that
        // make up 1% of the genome gives 0.5 / 0.01 = 50.
        if (baitSet_->GENOME_SIZE > 0 && all > 0)
            FOLD_ENRICHMENT = (double(ON_BAIT_BASES) / double(all)) / (baitTerritory / genomeSize);
    }
    // The variable only has to exist; its value is not looked at.
    if (getenv("debugDump")) dumpDepths();
    deriveTargetCoverage();
    deriveDropouts();
}

void TargetMetric::dumpDepths() const {
    const IntervalList::Entries& entries = *targets_->entries;
    for (const auto& [key, depths] : targetDepths) {
        int64_t sum = 0;
        for (uint16_t depth : depths) sum += depth;
        if (sum <= 0) continue;
        const IntervalListEntry& target = entries[size_t(key.first)][size_t(key.second)];
        // Entries are 0-based and half-open, the output 1-based and inclusive: [99, 200) prints as
        // 100-200.
        std::string line = std::string(target.contig) + ":" + std::to_string(target.begin + 1) + "-" +
                           std::to_string(target.end) + ":" + std::to_string(sum) + ":";
        for (size_t i = 0; i < depths.size(); ++i) {
            if (i > 0) line += ", ";
            line += std::to_string(depths[i]);
        }
        line += '\n';
        fputs(line.c_str(), stderr);
    }
    fflush(stderr);
}

namespace {
// The smallest depth k >= 1 below which at most 80% of the histogram's
// bases lie, as the fold-80 penalty divides the mean by; 0 when depth 0
// alone holds 20%.
int64_t fold80_depth(const std::vector<int64_t>& histogram) {
    int64_t n = 0;
    for (int64_t count : histogram) n += count;
    // Counts of 1, 0, 2 and 7 bases at depths 0 to 3 give n = 10 and a fifth of 2. The running sum
    // is 1, 1, 3, so the result is 2, and a mean of 2.5 makes the penalty 1.25. An empty histogram
    // also returns 0, through the test on depth 0, and the caller then leaves the penalty at 0.
    const int64_t fifth = int64_t(0.2 * double(n));
    if (histogram[0] >= fifth) return 0;
    int64_t cumulative = histogram[0];
    for (size_t k = 1; k < histogram.size(); ++k) {
        cumulative += histogram[k];
        if (cumulative >= fifth) return int64_t(k);
    }
    return 0;
}
}  // namespace

// A target counts as covered once some base reaches depth 2; only covered
// targets enter the depth histogram and the thresholds.
void TargetMetric::deriveTargetCoverage() {
    static constexpr int thresholds[] = {2, 10, 20, 30, 40, 50, 100};
    int64_t atThreshold[7] = {};
    int64_t targetBases = 0, coveredBases = 0, depthSum = 0, zeroCoverage = 0;
    std::vector<int64_t> histogram(1024, 0);
    const IntervalList::Entries& entries = *targets_->entries;
    for (size_t c = 0; c < entries.size(); ++c) {
        for (size_t t = 0; t < entries[c].size(); ++t) {
            targetBases += int64_t(entries[c][t].end) - int64_t(entries[c][t].begin);
            auto found = targetDepths.find(TargetKey(int(c), int(t)));
            // A target with depth 1 on every base still counts as uncovered. In a covered target,
            // by contrast, bases of depth 0 and 1 do enter the histogram and the mean.
            if (found == targetDepths.end() ||
                std::none_of(found->second.begin(), found->second.end(), [](uint16_t d) { return d >= 2; })) {
                ++zeroCoverage;
                continue;
            }
            coveredBases += int64_t(found->second.size());
            for (uint16_t depth : found->second) {
                if (depth >= histogram.size()) histogram.resize(size_t(depth) + 1, 0);
                ++histogram[depth];
                depthSum += depth;
                for (int i = 0; i < 7; ++i) atThreshold[i] += depth >= thresholds[i];
            }
        }
    }
    // The mean divides by the bases of covered targets, the threshold columns below by those of
    // all targets. With two targets of 100 bases, one at depth 20 throughout and one without
    // reads, the mean is 20 but PCT_TARGET_BASES_20X is 0.5.
    if (coveredBases > 0) MEAN_TARGET_COVERAGE = double(depthSum) / double(coveredBases);
    if (const int64_t k = fold80_depth(histogram); k > 0) FOLD_80_BASE_PENALTY = MEAN_TARGET_COVERAGE / double(k);
    if (targets_->count > 0) ZERO_CVG_TARGETS_PCT = double(zeroCoverage) / double(targets_->count);
    if (targetBases > 0) {
        // Must keep the order of thresholds, as the two arrays are paired by index.
        double* columns[] = {&PCT_TARGET_BASES_2X,  &PCT_TARGET_BASES_10X, &PCT_TARGET_BASES_20X, &PCT_TARGET_BASES_30X,
                             &PCT_TARGET_BASES_40X, &PCT_TARGET_BASES_50X, &PCT_TARGET_BASES_100X};
        for (int i = 0; i < 7; ++i) *columns[i] = double(atThreshold[i]) / double(targetBases);
    }
}

// Targets grouped by their GC percentage; a class whose share of the read
// depth falls below its share of the territory lost coverage.
void TargetMetric::deriveDropouts() {
    constexpr int classes = 101;
    double territory[classes] = {}, coverage[classes] = {};
    const IntervalList::Entries& entries = *targets_->entries;
    for (size_t c = 0; c < entries.size(); ++c) {
        for (size_t t = 0; t < entries[c].size(); ++t) {
            // The class indexes arrays of 101, so targetGC has to lie between 0 and 1 and follow
            // the contig and entry order of the target list.
            const int gcClass = int(std::lround(100 * baitSet_->targetGC[c][t]));
            territory[gcClass] += double(entries[c][t].end) - double(entries[c][t].begin);
            auto found = targetDepths.find(TargetKey(int(c), int(t)));
            // The territory is already added, so a target without reads still weighs on its class.
            // Unlike the coverage columns, this sum also takes targets that stay below depth 2.
            if (found == targetDepths.end()) continue;
            int64_t sum = 0;
            for (uint16_t depth : found->second) sum += depth;
            coverage[gcClass] += double(sum);
        }
    }
    double totalTerritory = 0, totalCoverage = 0;
    for (int i = 0; i < classes; ++i) {
        totalTerritory += territory[i];
        totalCoverage += coverage[i];
    }
    for (int i = 0; i < classes; ++i) {
        // A class with 30% of the territory and 20% of the depth gives -10 and adds 10 to its
        // dropout.
        const double g = (coverage[i] / totalCoverage - territory[i] / totalTerritory) * 100;
        // Written as a negation so that not-a-number is skipped too: with no depth on the targets
        // the share is 0 / 0, and both dropouts stay 0.
        if (!(g < 0)) continue;
        if (i <= 50) AT_DROPOUT += -g;
        if (i >= 50) GC_DROPOUT += -g;
    }
}
