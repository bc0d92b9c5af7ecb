/*
 * Tallies reads one at a time into raw counters and two histograms, then turns these into the
 * columns of a tab-separated row. The builder carries the adapter k-mers and the insert size
 * limit, which each metric reads through a pointer to it. Primary reads that are unmapped or fail
 * the filter add their no-call cycles without a reference comparison; the others are walked along
 * their CIGAR against the reference. Metrics combine by summing raw tallies, so finalize has to
 * run after the last add and before getLines, which prints the derived columns as they stand.
 */
#include "algo/metrics/AlignmentSummaryMetric.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "algo/metrics/CountMedian.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"

namespace {
constexpr size_t ADAPTER_KMER_LENGTH = 16;

// Folds lower case onto upper case by the ASCII distance, so 'a' (97) becomes 'A' (65); '.' and
// capitals lie at or below 'Z' and pass unchanged.
inline char upper(char base) { return base > 'Z' ? char(base - 0x20) : base; }
inline bool is_no_call(char base) { return base == 'N' || base == 'n' || base == '.'; }

// Appends one printf-formatted piece: the columns are printed in four groups.
template <class... Values>
void append_formatted(std::string& out, const char* format, Values... values) {
    char buffer[1024];
    const int n = snprintf(buffer, sizeof buffer, format, values...);
    // snprintf returns the length the whole text would have had, so the copy is capped at the 1023
    // characters the buffer can hold before its NUL.
    if (n > 0) out.append(buffer, std::min(size_t(n), sizeof buffer - 1));
}
}  // namespace

std::vector<std::string> buildAdapterKmers(const std::vector<std::string>& adapters) {
    std::set<std::string> kmers;
    for (const std::string& adapter : adapters) {
        // Every start but the last possible one; a sequence of 16 bases or
        // fewer (an empty item of the list included) gives nothing.
        for (size_t start = 0; start + ADAPTER_KMER_LENGTH + 1 <= adapter.size(); ++start) {
            std::string kmer = adapter.substr(start, ADAPTER_KMER_LENGTH);
            // Only a capital 'N' counts here. The set drops duplicates and leaves the k-mers
            // sorted.
            if (std::count(kmer.begin(), kmer.end(), 'N') <= 1) kmers.insert(std::move(kmer));
        }
    }
    return {kmers.begin(), kmers.end()};
}

bool isAdapterRead(const char* bases, int32_t length, const std::vector<std::string>& kmers) {
    if (length < int32_t(ADAPTER_KMER_LENGTH)) return false;
    for (const std::string& kmer : kmers) {
        int mismatches = 0;
        // Gives up on a k-mer at its second mismatch. The comparison is byte for byte, so case
        // matters, and an 'N' in the k-mer uses up the one allowed mismatch unless the read has
        // 'N' there too.
        for (size_t i = 0; i < ADAPTER_KMER_LENGTH && mismatches < 2; ++i) mismatches += bases[i] != kmer[i];
        if (mismatches < 2) return true;
    }
    return false;
}

std::unique_ptr<ReadMetrics> AlignmentSummaryMetricBuilder::create() const {
    return std::make_unique<AlignmentSummaryMetric>(this);
}

std::unique_ptr<ReadMetrics> MultiCategroyAlignmentSummaryMetricBuilder::create() const {
    // The category metrics are made by inner_ itself and keep its address as their configuration,
    // so this builder must outlive them.
    return std::make_unique<MultiCategroyAlignmentSummaryMetric>(inner_);
}

void AlignmentSummaryMetric::Counts::add(size_t index, int64_t count) {
    // At least doubles the room, so that rising indexes do not reallocate each time: index 5 on an
    // empty vector gives 6 entries, index 6 then gives 12.
    if (index >= values.size()) values.resize(std::max(index + 1, values.size() * 2), 0);
    values[index] += count;
    // With used at 0 the stored low means nothing, so the first index replaces it instead of being
    // compared with it.
    low = used == 0 ? index : std::min(low, index);
    used = std::max(used, index + 1);
}

void AlignmentSummaryMetric::Counts::add(const Counts& other) {
    if (other.used == 0) return;
    if (other.used > values.size()) values.resize(other.used, 0);
    for (size_t i = other.low; i < other.used; ++i) values[i] += other.values[i];
    low = used == 0 ? other.low : std::min(low, other.low);
    used = std::max(used, other.used);
}

void AlignmentSummaryMetric::Counts::clear() {
    // Zeroes just the touched range and keeps the vector's size; the entries outside are zero
    // already, which the next add relies on.
    if (used > 0) std::fill(values.begin() + ptrdiff_t(low), values.begin() + ptrdiff_t(used), 0);
    low = used = 0;
}

int32_t AlignmentSummaryMetric::cycle(const BAMRead& read, int32_t index) const {
    // The 1-based cycle in sequencing order. A reverse-strand read (0x10) is stored
    // reverse-complemented, so in a read of 100 bases index 0 is cycle 100 and index 99 is cycle
    // 1.
    return (read.flag & 0x10) ? read.len - index : index + 1;
}

// Covers the reads that never reach countAlignedBases, which does its own no-call count; a read
// goes through one of the two at most, so no base is counted twice.
void AlignmentSummaryMetric::countNoCalls(const BAMRead& read, const char* bases) {
    for (int32_t i = 0; i < read.len; ++i)
        if (is_no_call(bases[i])) badCycles_.add(size_t(cycle(read, i)), 1);
}

// Aligned bases against the reference: mismatches, high-quality bases and
// bad cycles; adds the read to the high-quality mismatch histogram.
void AlignmentSummaryMetric::countAlignedBases(BAMRead& read, const std::string& ref, Locus refStart, bool highQuality) {
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    int64_t mismatches = 0, q20Bases = 0, hqMismatches = 0;
    CigarBlock block;
    // Stops at the end of the fetched reference, so that refBase does not run past ref. The start
    // is not clipped: refStart must not lie after read.pos.
    read.initBlocks(&block, read.pos, std::min<Locus>(read.end, refStart + Locus(ref.size())), CIGAR_CLASS_MATCH);
    while (read.nextBlock(&block)) {
        // Turns a contig position into an offset in ref: with refStart 1000, a block starting at
        // 1010 begins at byte 10.
        const char* refBase = ref.data() + (block.ref_start - refStart);
        // A record may store fewer bases than its CIGAR walks (none: SEQ "*").
        const int32_t blockEnd = std::min(block.read_end, read.len);
        if (block.read_start >= blockEnd) continue;
        int64_t blockMismatches = 0;
        // Counters stay in registers: only a bad cycle, which is rare, leaves the loop.
        for (int32_t i = block.read_start; i < blockEnd; ++i, ++refBase) {
            const bool mismatch = upper(bases[i]) != upper(*refBase);
            blockMismatches += mismatch;
            q20Bases += quals[i] > 19;
            // An 'N' in the read over an 'N' in the reference is no mismatch but still marks a bad
            // cycle; a base that is both mismatch and no-call marks it once.
            if (mismatch || is_no_call(bases[i])) [[unlikely]]
                badCycles_.add(size_t(cycle(read, i)), 1);
        }
        PF_ALIGNED_BASES += blockEnd - block.read_start;
        if (highQuality) PF_HQ_ALIGNED_BASES += blockEnd - block.read_start;
        mismatches += blockMismatches;
    }
    mismatchBases_ += mismatches;
    if (highQuality) {
        PF_HQ_ALIGNED_Q20_BASES += q20Bases;
        hqMismatches = mismatches;
    }
    // A read of lower mapping quality goes into bin 0 whatever its mismatches, so it takes part in
    // the median but adds nothing to the error sum.
    hqMismatchHistogram_.add(size_t(hqMismatches), 1);
}

void AlignmentSummaryMetric::handleRead(BAMRead& read, const std::string& ref, Locus refStart) {
    const uint16_t flag = read.flag;
    // Secondary (0x100) and supplementary (0x800) records repeat a read that has its own primary
    // record; counting them would inflate the totals.
    if (flag & (0x100 | 0x800)) return;
    ++TOTAL_READS;
    totalReadLength_ += read.len;
    const bool passesFilter = !(flag & 0x200);
    const bool mapped = !(flag & 0x4);
    if (passesFilter) {
        ++PF_READS;
        const uint8_t* noise = bam_aux_find(&read.record, "XN");
        if (noise && bam_aux_to_int(noise) == 1) ++PF_NOISE_READS;
        if (mapped) {
            ++PF_READS_ALIGNED;
            forwardAlignedReads_ += !(flag & 0x10);
            // Paired (0x1) with the mate not flagged unmapped (0x8).
            if ((flag & 0x9) == 0x1) {
                ++READS_ALIGNED_IN_PAIRS;
                const uint8_t* mateQuality = bam_aux_find(&read.record, "MQ");
                // Without an MQ tag the pair is a candidate whatever its mapping quality; with
                // one, both ends need at least 20, so 60 with a mate at 10 is left out.
                if (!mateQuality || (read.mapq > 19 && bam_aux_to_int(mateQuality) > 19)) {
                    ++chimeraCandidates_;
                    // Widened before abs because the most negative 32-bit value has no positive
                    // counterpart in 32 bits.
                    if (std::abs(int64_t(read.isize)) > config_->maxInsertSize || read.mtid != read.tid) ++chimeras_;
                }
            }
        } else if (isAdapterRead(read.getSeq(), read.len, config_->adapterKmers)) {
            ++adapterReads_;
        }
    }
    if (!passesFilter || !mapped) {
        countNoCalls(read, read.getSeq());
        return;
    }
    const bool highQuality = read.mapq > 19;
    PF_HQ_ALIGNED_READS += highQuality;
    // A read stored without bases (SEQ "*") counts as a read only: no base
    // to compare, so no mismatch count and no indel per aligned base.
    if (read.len <= 0) return;
    countAlignedBases(read, ref, refStart, highQuality);
    CigarBlock block;
    // Walks to the read's own end, as indels need no reference bases; each block is one event,
    // whatever its length.
    read.initBlocks(&block, read.pos, read.end, CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) ++indelEvents_;
}

void AlignmentSummaryMetric::merge(const ReadMetrics& other) { add(dynamic_cast<const AlignmentSummaryMetric&>(other)); }

// Sums raw tallies only. Rates, the median and BAD_CYCLES cannot be added up and are left to
// finalize. A new counter must be added here too, or it is lost both between pieces and on the way
// from scratch to category.
void AlignmentSummaryMetric::add(const AlignmentSummaryMetric& other) {
    adapterReads_ += other.adapterReads_;
    forwardAlignedReads_ += other.forwardAlignedReads_;
    chimeraCandidates_ += other.chimeraCandidates_;
    chimeras_ += other.chimeras_;
    totalReadLength_ += other.totalReadLength_;
    indelEvents_ += other.indelEvents_;
    mismatchBases_ += other.mismatchBases_;
    badCycles_.add(other.badCycles_);
    hqMismatchHistogram_.add(other.hqMismatchHistogram_);
    TOTAL_READS += other.TOTAL_READS;
    PF_READS += other.PF_READS;
    PF_NOISE_READS += other.PF_NOISE_READS;
    PF_READS_ALIGNED += other.PF_READS_ALIGNED;
    PF_ALIGNED_BASES += other.PF_ALIGNED_BASES;
    PF_HQ_ALIGNED_READS += other.PF_HQ_ALIGNED_READS;
    PF_HQ_ALIGNED_BASES += other.PF_HQ_ALIGNED_BASES;
    PF_HQ_ALIGNED_Q20_BASES += other.PF_HQ_ALIGNED_Q20_BASES;
    READS_ALIGNED_IN_PAIRS += other.READS_ALIGNED_IN_PAIRS;
}

void AlignmentSummaryMetric::reset() {
    // The configuration stays; the histograms keep their room.
    Counts badCycles = std::move(badCycles_), histogram = std::move(hqMismatchHistogram_);
    // Both histograms are moved out first because the assignment below would replace them with
    // empty ones and free their storage, forcing new allocations on the next read.
    badCycles.clear();
    histogram.clear();
    const AlignmentSummaryMetricBuilder* config = config_;
    *this = AlignmentSummaryMetric(config);
    badCycles_ = std::move(badCycles);
    hqMismatchHistogram_ = std::move(histogram);
}

void AlignmentSummaryMetric::finalize() {
    // Without reads every derived column keeps its initial 0; the checks further down do the same
    // for each other denominator that can be zero.
    if (TOTAL_READS < 1) return;
    const double total = double(TOTAL_READS);
    PCT_PF_READS = double(PF_READS) / total;
    PCT_ADAPTER = double(adapterReads_) / total;
    MEAN_READ_LENGTH = double(totalReadLength_) / total;
    // Starts from zero so that a repeated call does not add up. A cycle is bad when at least 80%
    // of all counted reads, filtered ones included, are bad there: 80 of 100 counts, 79 does not.
    BAD_CYCLES = 0;
    for (size_t c = badCycles_.low; c < badCycles_.used; ++c)
        if (badCycles_.values[c] > 0 && double(badCycles_.values[c]) / total >= 0.8) ++BAD_CYCLES;
    if (PF_READS > 0) PCT_PF_READS_ALIGNED = double(PF_READS_ALIGNED) / double(PF_READS);
    if (PF_READS_ALIGNED > 0) {
        PCT_READS_ALIGNED_IN_PAIRS = double(READS_ALIGNED_IN_PAIRS) / double(PF_READS_ALIGNED);
        STRAND_BALANCE = double(forwardAlignedReads_) / double(PF_READS_ALIGNED);
    }
    if (chimeraCandidates_ > 0) PCT_CHIMERAS = double(chimeras_) / double(chimeraCandidates_);
    if (PF_ALIGNED_BASES > 0) {
        PF_MISMATCH_RATE = double(mismatchBases_) / double(PF_ALIGNED_BASES);
        PF_INDEL_RATE = double(indelEvents_) / double(PF_ALIGNED_BASES);
    }
    std::map<int64_t, int64_t> histogram;
    int64_t hqErrors = 0;
    for (size_t k = hqMismatchHistogram_.low; k < hqMismatchHistogram_.used; ++k) {
        const int64_t count = hqMismatchHistogram_.values[k];
        if (count == 0) continue;
        histogram.emplace(int64_t(k), count);
        // Bins 0, 1 and 2 holding 5, 3 and 1 reads give 0 + 3 + 2 = 5 errors and a median of 0;
        // over 1000 high-quality aligned bases the error rate is 0.005.
        hqErrors += int64_t(k) * count;
    }
    PF_HQ_MEDIAN_MISMATCHES = median_of_counts(histogram);
    if (PF_HQ_ALIGNED_BASES > 0) PF_HQ_ERROR_RATE = double(hqErrors) / double(PF_HQ_ALIGNED_BASES);
}

// The order must match the values in getLines; titles and row both end in a tab.
void AlignmentSummaryMetric::getTitles(std::vector<std::string>& titles) const {
    titles.push_back(
        "TOTAL_READS\tPF_READS\tPCT_PF_READS\tPF_NOISE_READS\tPF_READS_ALIGNED\tPCT_PF_READS_ALIGNED\tPF_ALIGNED_BASES\t"
        "PF_HQ_ALIGNED_READS\tPF_HQ_ALIGNED_BASES\tPF_HQ_ALIGNED_Q20_BASES\tPF_HQ_MEDIAN_MISMATCHES\tPF_MISMATCH_RATE\t"
        "PF_HQ_ERROR_RATE\tPF_INDEL_RATE\tMEAN_READ_LENGTH\tREADS_ALIGNED_IN_PAIRS\tPCT_READS_ALIGNED_IN_PAIRS\t"
        "BAD_CYCLES\tSTRAND_BALANCE\tPCT_CHIMERAS\tPCT_ADAPTER\t");
}

void AlignmentSummaryMetric::getLines(std::vector<std::vector<std::string>>& lines) const {
    std::string row;
    append_formatted(row, "%ld\t%ld\t%lf\t%ld\t%ld\t%lf\t%ld\t", TOTAL_READS, PF_READS, PCT_PF_READS, PF_NOISE_READS,
                     PF_READS_ALIGNED, PCT_PF_READS_ALIGNED, PF_ALIGNED_BASES);
    append_formatted(row, "%ld\t%ld\t%ld\t%lf\t%lf\t", PF_HQ_ALIGNED_READS, PF_HQ_ALIGNED_BASES, PF_HQ_ALIGNED_Q20_BASES,
                     PF_HQ_MEDIAN_MISMATCHES, PF_MISMATCH_RATE);
    append_formatted(row, "%lf\t%lf\t%lf\t%ld\t%lf\t", PF_HQ_ERROR_RATE, PF_INDEL_RATE, MEAN_READ_LENGTH,
                     READS_ALIGNED_IN_PAIRS, PCT_READS_ALIGNED_IN_PAIRS);
    append_formatted(row, "%ld\t%lf\t%lf\t%lf\t", BAD_CYCLES, STRAND_BALANCE, PCT_CHIMERAS, PCT_ADAPTER);
    lines.push_back({row});
}
