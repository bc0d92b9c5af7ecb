#include "algo/vcall/rozazazedu/RefConfidence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "algo/assembler/ClipQualities.h"
#include "algo/vcall/SiteReads.h"
#include "algo/vcall/rozazazedu/ReadEvidence.h"
#include "base/ByteOrder.h"
#include "base/Log10Tables.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/reads/CigarBlock.h"

namespace {
// Quality rows per base quality; the indel row follows them.
constexpr size_t QUALITY_ROWS = RefConfTable::QUALITIES;
// log10(1 - 10^-4.5): the indel row's chance of no indel error.
constexpr double INDEL_NO_ERROR = -1.3733814532412263e-05;
constexpr double INDEL_ERROR = -4.5;
// Bases at or below this quality say nothing either way.
constexpr uint8_t MAX_UNINFORMATIVE_QUALITY = 6;
// Clips whose first and last read bases lie fewer than this apart are left
// out: ten bases or fewer.
constexpr int32_t MIN_CLIP_SPAN = 10;
// The indel test tries insertions and deletions of 1 to this many bases.
constexpr int MAX_INDEL_SHIFT = 10;
// Indel-informative reads beyond this many raise the confidence no further.
constexpr int32_t MAX_INDEL_READS = 40;

// Entry k of a row for `copies` copies: k alternate copies, with errorTerm
// the log10 of one specific wrong base (error / 3, or the plain error).
// Entries between the ends go through the table approximation, as every
// other likelihood sum of the caller does, so the rows match theirs.
void fill_row(double* row, size_t copies, double noError, double errorTerm) {
    row[0] = noError;
    row[copies] = errorTerm;
    const double log10Copies = std::log10(double(copies));
    for (size_t k = 1; k < copies; ++k)
        row[k] = log10_sum_log10(std::log10(double(copies - k)) + noError, std::log10(double(k)) + errorTerm) -
                 log10Copies;
}

void fill_quality_row(double* row, size_t copies, int q) {
    const double noError = std::log10(1.0 - std::pow(10.0, -q / 10.0));
    const double log10Three = std::log10(3.0);
    row[0] = noError;
    row[copies] = -q / 10.0 - log10Three;
    const double log10Copies = std::log10(double(copies));
    for (size_t k = 1; k < copies; ++k)
        row[k] = log10_sum_log10(std::log10(double(copies - k)) + noError,
                                 std::log10(double(k)) - q / 10.0 - log10Three) -
                 log10Copies;
}

constexpr uint64_t LOW_SEVEN_BITS = 0x7f7f7f7f7f7f7f7full;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

// Eight bases compared at once: the high bit of byte i is set where a[i]
// and b[i] differ. Most of a read matches the reference, and most shifted
// comparisons stop at their first few mismatches, so the scans below step
// over whole words of equal bases.
inline uint64_t mismatch_bytes(const char* a, const char* b) {
    const uint64_t x = load_le<uint64_t>(a) ^ load_le<uint64_t>(b);
    return (((x & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | x) & HIGH_BITS;
}

// The sum of the eight qualities at q whose bytes the mismatch word marks:
// byte pairs first, in 16-bit lanes that cannot overflow, then the lanes.
inline int32_t marked_quality_sum(const uint8_t* q, uint64_t mismatches) {
    const uint64_t bytes = load_le<uint64_t>(q) & ((mismatches >> 7) * 0xff);
    const uint64_t pairs = (bytes & 0x00ff00ff00ff00ffull) + ((bytes >> 8) & 0x00ff00ff00ff00ffull);
    return int32_t((pairs * 0x0001000100010001ull) >> 48);
}

// The qualities of the bases in [low, high) where a and b differ, summed
// from the top down a word at a time; it stops once the sum passes limit.
// The sum only grows, so whether it ever passes the limit is the same as
// whether it passes at a word's end: the caller of a shifted alignment
// only asks that, and a branch per mismatch is mispredicted half the time.
inline int32_t mismatch_quality_sum(const char* a, const char* b, const uint8_t* q, int low, int high,
                                    int32_t limit) {
    int32_t sum = 0;
    int j = high;
    for (; j - 8 >= low; j -= 8) {
        sum += marked_quality_sum(q + j - 8, mismatch_bytes(a + j - 8, b + j - 8));
        if (sum > limit) return sum;
    }
    for (--j; j >= low; --j)
        if (a[j] != b[j]) sum += q[j];
    return sum;
}

inline bool is_indel_class(int32_t opClass) {
    return opClass == CIGAR_CLASS_INSERTION || opClass == CIGAR_CLASS_DELETION;
}

// Entry P - k added to k: the row of a deleted base, which shows the alternate.
inline void add_reversed_row(double* __restrict target, const double* __restrict row, size_t width) {
    for (size_t k = 0; k < width; ++k) target[k] += row[width - 1 - k];
}

// One run of bases against the reference, every pointer at the run's first
// position; a base next to an indel counts as one that shows the alternate.
struct BaseRows {
    const char* bases;
    const uint8_t* quals;
    const char* ref;
    double* likelihoods;
    uint32_t* coverage;
    int n;
    int firstNextToIndel, lastNextToIndel;  // their index, or -1
};

// Width 0: the table's width at run time; the diploid width is written out,
// since the compiler keeps a three-step loop as a loop.
template <size_t Width>
void add_base_rows(const RefConfTable& table, size_t runtimeWidth, const BaseRows& run) {
    const size_t width = Width != 0 ? Width : runtimeWidth;
    for (int i = 0; i < run.n; ++i) {
        const uint8_t q = run.quals[i];
        if (q <= MAX_UNINFORMATIVE_QUALITY) continue;
        const bool alternate = run.bases[i] != run.ref[i] || i == run.firstNextToIndel || i == run.lastNextToIndel;
        const double* row = alternate ? table.reversedRow(q) : table.row(q);
        double* target = run.likelihoods + size_t(i) * width;
        if constexpr (Width == 3) {
            target[0] += row[0];
            target[1] += row[1];
            target[2] += row[2];
        } else {
            for (size_t k = 0; k < width; ++k) target[k] += row[k];
        }
        ++run.coverage[i];
    }
}
}  // namespace

void RefConfTable::init(int ploidy) {
    init_log10_tables();
    // Sizes in size_t: a ploidy near INT_MAX must fail as an allocation,
    // not wrap into a small table that the rows then overrun.
    if (ploidy < 0) throw std::length_error("reference confidence table: invalid ploidy " + std::to_string(ploidy));
    const size_t width = size_t(ploidy) + 1;
    // Below two copies the activity pass still needs two-copy rows.
    const bool ownActivityRows = ploidy < 2;
    const size_t activityDoubles = ownActivityRows ? QUALITY_ROWS * 3 : 0;
    const size_t maxDoubles = std::numeric_limits<size_t>::max() / sizeof(double);
    if (width > (maxDoubles - activityDoubles) / (QUALITY_ROWS + 1))
        throw std::length_error("reference confidence table: ploidy " + std::to_string(ploidy) + " too large");
    const size_t count = (QUALITY_ROWS + 1) * width + activityDoubles;
    std::unique_ptr<double[]> data(new (std::nothrow) double[count]);
    std::unique_ptr<double[]> reversedData(new (std::nothrow) double[QUALITY_ROWS * width]);
    if (!data || !reversedData) throw std::bad_alloc();

    std::array<const double*, ROW_COUNT> rows{};
    for (size_t q = 0; q < QUALITY_ROWS; ++q) {
        double* row = data.get() + q * width;
        fill_quality_row(row, size_t(ploidy), int(q));
        rows[q] = row;
    }
    double* indelRow = data.get() + QUALITY_ROWS * width;
    fill_row(indelRow, size_t(ploidy), INDEL_NO_ERROR, INDEL_ERROR);
    rows[INDEL_ROW] = indelRow;
    for (size_t q = 0; q < QUALITY_ROWS; ++q) {
        if (ownActivityRows) {
            double* row = data.get() + (QUALITY_ROWS + 1) * width + q * 3;
            fill_quality_row(row, 2, int(q));
            rows[ACTIVITY_ROWS + q] = row;
        } else {
            rows[ACTIVITY_ROWS + q] = rows[q];
        }
    }
    std::array<const double*, QUALITY_ROWS> reversedRows{};
    for (size_t q = 0; q < QUALITY_ROWS; ++q) {
        double* row = reversedData.get() + q * width;
        std::reverse_copy(rows[q], rows[q] + width, row);
        reversedRows[q] = row;
    }
    data_ = std::move(data);
    reversedData_ = std::move(reversedData);
    rows_ = rows;
    reversedRows_ = reversedRows;
    ploidy_ = ploidy;
}

void mismatchSuffixSums(const char* read, const uint8_t* quals, int readOffset, int readEnd, const char* ref,
                        int refOffset, int refEnd, int n, int32_t* values) {
    const int length = std::max(0, std::min(readEnd - readOffset, refEnd - refOffset));
    if (n > length) {
        std::fill(values + length, values + n, 0);
        n = length;
    }
    const char* readBases = read + readOffset;
    const uint8_t* readQuals = quals + readOffset;
    const char* refBases = ref + refOffset;
    int32_t sum = mismatch_quality_sum(readBases, refBases, readQuals, n, length, INT32_MAX);
    int j = n;
    for (; j - 8 >= 0; j -= 8) {
        if (mismatch_bytes(readBases + j - 8, refBases + j - 8) == 0) {
            std::fill(values + j - 8, values + j, sum);
            continue;
        }
        for (int t = j - 1; t >= j - 8; --t) {
            if (readBases[t] != refBases[t]) sum += readQuals[t];
            values[t] = sum;
        }
    }
    for (--j; j >= 0; --j) {
        if (readBases[j] != refBases[j]) sum += readQuals[j];
        values[j] = sum;
    }
}

void RefConfidence::indelInformative(const char* read, const uint8_t* quals, int readOffset, int readEnd,
                                     const char* ref, int refOffset, int refEnd, int n, int32_t* result) {
    if (n <= 0) return;
    const int span = std::min(readEnd - readOffset, refEnd - refOffset);
    const int tested = span <= MAX_INDEL_SHIFT ? 0 : std::min(n, span - MAX_INDEL_SHIFT);
    std::fill(result + tested, result + n, -1);
    if (tested == 0) return;
    if (reference_.size() < size_t(tested)) reference_.resize(size_t(tested));
    int32_t* plain = reference_.data();
    mismatchSuffixSums(read, quals, readOffset, readEnd, ref, refOffset, refEnd, tested, plain);
    std::copy(plain, plain + tested, result);
    int left = tested;
    // A shifted alignment rules out the positions whose suffix sum it does
    // not beat. Its suffix sums grow toward the start, so once one passes
    // the plain alignment's largest (at 0) nothing further down can be
    // ruled out: a misaligned shift stops after its first few mismatches.
    const int32_t largest = plain[0];
    auto rule_out = [&](const char* r, const uint8_t* q, const char* f, int length) {
        int32_t sum = mismatch_quality_sum(r, f, q, tested, length, largest);
        if (sum > largest) return;
        for (int j = std::min(tested, length) - 1; j >= 0; --j) {
            if (r[j] != f[j]) {
                sum += q[j];
                if (sum > largest) return;
            }
            if (result[j] >= 0 && plain[j] >= sum) {
                result[j] = -1;
                --left;
            }
        }
    };
    const int readLength = readEnd - readOffset, refLength = refEnd - refOffset;
    for (int k = 1; k <= MAX_INDEL_SHIFT && left > 0; ++k) {
        // The read advanced by k (an insertion), then the reference (a deletion).
        rule_out(read + readOffset + k, quals + readOffset + k, ref + refOffset, std::min(readLength - k, refLength));
        if (left == 0) break;
        rule_out(read + readOffset, quals + readOffset, ref + refOffset + k, std::min(readLength, refLength - k));
    }
}

struct RefConfidence::Window {
    const RefConfTable& table;
    uint32_t begin, end, arrayStart, fetchEnd;
    const char* ref;
    const RefConfArrays& arrays;
    size_t width;  // ploidy + 1
};

struct RefConfidence::Run {
    uint32_t begin, end;  // reference positions
    int32_t readOffset;   // of begin
    bool firstNextToIndel, lastNextToIndel;
};

void RefConfidence::calcRefConfidence(const RefConfTable& table, uint32_t begin, uint32_t end,
                                      uint32_t arrayStart, uint32_t fetchEnd, const char* ref,
                                      std::span<const ReadClip> clips, const RefConfArrays& arrays) {
    if (clips.empty()) return;
    const Window window{table, begin, end, arrayStart, fetchEnd, ref, arrays, size_t(table.ploidy()) + 1};
    for (const ReadClip& clip : clips) addClip(window, clip);
    capByIndelEvidence(window);
}

void RefConfidence::addClip(const Window& window, const ReadClip& clip) {
    const Read& read = *clip.read;
    if (clip.end - 1 - clip.start < MIN_CLIP_SPAN || read.mapq < MIN_MAPPING_QUALITY ||
        (read.filter & READ_FILTER_MATE_OTHER_CONTIG))
        return;
    if (int64_t(clip.ref_start) >= int64_t(window.end) || int64_t(clip.ref_end) <= int64_t(window.begin)) return;

    const uint8_t* quals = clipQualities(clip, quals_);
    const int32_t sample = read_sample_or_first(read, window.arrays.samples);
    double* likelihoods = window.arrays.likelihoods + size_t(sample) * window.arrays.sampleStride;
    const uint32_t s = uint32_t(std::max<int64_t>(window.begin, clip.ref_start));
    const uint32_t e = uint32_t(std::min<int64_t>(window.end, clip.ref_end));

    // Wholly inside a soft clip: no CIGAR block lies there to walk.
    if (e < read.pos) {
        addRun(window, clip, quals, likelihoods,
               Run{s, e, clip.start + int32_t(s - uint32_t(clip.ref_start)), false, false});
        return;
    }
    if (read.end < s) {
        addRun(window, clip, quals, likelihoods,
               Run{s, e, clip.end - int32_t(uint32_t(clip.ref_end) - s), false, false});
        return;
    }

    CigarBlock block;
    read.initBlocks(&block, s, e, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION | CIGAR_CLASS_SOFT_CLIP);
    const double* deletionRow = window.table.row(DELETION_QUALITY);
    while (read.nextBlock(&block)) {
        if (block.op_class == CIGAR_CLASS_DELETION) {
            for (uint32_t p = block.ref_start; p < block.ref_end; ++p) {
                const size_t index = p - window.arrayStart;
                add_reversed_row(likelihoods + index * window.width, deletionRow, window.width);
                ++window.arrays.coverage[index];
            }
        } else if (block.op_class == CIGAR_CLASS_MATCH) {
            // At the clip's own ends the neighbouring indel lies outside
            // what the clip keeps.
            const bool atClipStart = int32_t(block.ref_start) == clip.ref_start && block.read_start == clip.start;
            const bool atClipEnd = int32_t(block.ref_end) == clip.ref_end && block.read_end == clip.end;
            addRun(window, clip, quals, likelihoods,
                   Run{block.ref_start, block.ref_end, block.read_start,
                       is_indel_class(block.prev_class) && !atClipStart,
                       is_indel_class(block.next_class) && !atClipEnd});
        } else if (block.ref_start == block.region_start && s < block.ref_start) {
            addRun(window, clip, quals, likelihoods,
                   Run{s, block.ref_start, clip.start + int32_t(s - uint32_t(clip.ref_start)),
                       is_indel_class(block.prev_class), is_indel_class(block.next_class)});
        } else if (block.ref_end == block.region_end && e > block.ref_end) {
            addRun(window, clip, quals, likelihoods,
                   Run{block.ref_end, e, clip.end - int32_t(uint32_t(clip.ref_end) - block.ref_end),
                       is_indel_class(block.prev_class), is_indel_class(block.next_class)});
        }
    }
}

void RefConfidence::addRun(const Window& window, const ReadClip& clip, const uint8_t* quals, double* likelihoods,
                           const Run& run) {
    if (run.begin >= run.end) return;
    const int n = int(run.end - run.begin);
    if (informative_.size() < size_t(n)) informative_.resize(size_t(n));
    const char* bases = clip.read->getSeq();
    const size_t first = run.begin - window.arrayStart;
    indelInformative(bases, quals, run.readOffset, clip.end, window.ref, int(first),
                     int(window.fetchEnd - window.arrayStart), n, informative_.data());
    // The base right before an indel tells nothing against one there.
    const int32_t* __restrict informative = informative_.data();
    int32_t* __restrict indelCounts = window.arrays.indelCounts + first;
    const int counted = run.lastNextToIndel ? n - 1 : n;
    for (int i = 0; i < counted; ++i) indelCounts[i] += informative[i] >= 0 ? 1 : 0;

    const BaseRows rows{bases + run.readOffset,
                        quals + run.readOffset,
                        window.ref + first,
                        likelihoods + first * window.width,
                        window.arrays.coverage + first,
                        n,
                        run.firstNextToIndel ? 0 : -1,
                        run.lastNextToIndel ? n - 1 : -1};
    if (window.width == 3)
        add_base_rows<3>(window.table, 3, rows);
    else
        add_base_rows<0>(window.table, window.width, rows);
}

// However strong the base evidence, a position is only as sure of the
// reference as its indel-informative reads can make it against one copy of
// an indel.
void RefConfidence::capByIndelEvidence(const Window& window) {
    const size_t width = window.width;
    if (width < 2) return;
    const double* indelRow = window.table.row(RefConfTable::INDEL_ROW);
    const double indelStep = indelRow[0] - indelRow[1];
    for (uint32_t p = window.begin; p < window.end; ++p) {
        const size_t index = p - window.arrayStart;
        double* row = window.arrays.likelihoods + index * width;
        if (row[0] == 0) continue;
        double gap = std::numeric_limits<double>::max();
        for (size_t k = 1; k < width; ++k) {
            if (row[k] > row[0]) row[k] = row[0];
            gap = std::min(gap, row[0] - row[k]);
        }
        const int32_t reads = std::min(MAX_INDEL_READS, window.arrays.indelCounts[index]);
        if (indelStep * reads < gap)
            for (size_t k = 0; k < width; ++k) row[k] = indelRow[k] * reads;
    }
}
