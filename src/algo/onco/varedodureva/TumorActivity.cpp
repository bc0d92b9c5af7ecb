/*
 * Screens one window of the reference for positions where the tumor reads show variation that the
 * normal reads do not explain. After reset has sized the per-position arrays, score walks the same
 * read list up to three times and flags failing positions between walks. The walks build on one
 * another: the first one's counts give the allele fraction that the second one's likelihoods need,
 * and the third visits what the tumor test left. Prefix sums over the flags let whole reads be
 * skipped. Debug levels belong between reset, which zeroes them, and score; printLoci reads the
 * finished results.
 */
#include "algo/onco/varedodureva/TumorActivity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"

namespace {
constexpr double ERROR_RATE = 1e-3;  // base quality 30

// Bit 8 of a position's flags: debug level bit 0x80, the per-read lines.
constexpr uint32_t READ_LINES = 0x80u << 1;
constexpr uint32_t NORMAL_COVERED = 1;

// The table is filled at compile time. Lower-case letters keep code 4 like N, so fractionTest
// flags a lower-case reference base as LOCUS_NOT_ACGT.
struct BaseCodes {
    int8_t code[256];
    constexpr BaseCodes() : code() {
        for (int i = 0; i < 256; ++i) code[i] = 4;
        code[int('A')] = 0;
        code[int('C')] = 1;
        code[int('G')] = 2;
        code[int('T')] = 3;
    }
};
constexpr BaseCodes BASE_CODES;

bool indel_or_clip(int32_t cls) {
    return cls == CIGAR_CLASS_INSERTION || cls == CIGAR_CLASS_DELETION || cls == CIGAR_CLASS_SOFT_CLIP;
}

// A position ends its block next to an indel, a clip, a skip or padding:
// the read disagrees with the reference about what follows.
bool ends_at_event(int32_t nextClass) { return indel_or_clip(nextClass) || nextClass == -1; }
}  // namespace

// With e = 0.001 the four logarithms are about -0.0004, -0.3013, -3.4771 and -0.1765. A reference
// observation in the normal therefore adds about 0.301 to its LOD, and an alternate one takes
// about 3.301 away.
const double TumorActivity::LOG10_NO_ERROR = std::log10(1 - ERROR_RATE);
const double TumorActivity::LOG10_HET_REFERENCE = std::log10((1 - ERROR_RATE) / 2 + ERROR_RATE / 6);
const double TumorActivity::LOG10_ERROR_THIRD = std::log10(ERROR_RATE / 3);
const double TumorActivity::LOG10_HET_ALTERNATE = std::log10(2 * (1 - ERROR_RATE) / 3);
const double TumorActivity::NO_ERROR = 1 - ERROR_RATE;
const double TumorActivity::NO_ERROR_THIRD = (1 - ERROR_RATE) / 3;
const double TumorActivity::ERROR_THIRD = ERROR_RATE / 3;

// The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
int TumorActivity::baseCode(char base) { return BASE_CODES.code[uint8_t(base)]; }

// The prefix arrays have one entry more than the window, the first being 0, so the count over [a,
// b) is prefix[b] - prefix[a] even when b is the window end.
void TumorActivity::reset(Locus windowStart, size_t length) {
    start = windowStart;
    locus_stats.assign(length, LocusActivity{});
    locus_flags.assign(length, 0);
    flag_prefix.assign(length + 1, 0);
    normal_prefix.assign(length + 1, 0);
    candidates.clear();
    normal_candidates.clear();
}

bool TumorActivity::walkBounds(const Read& read, Locus& from, Locus& to) const {
    const Locus windowEnd = start + Locus(length());
    from = std::max(start, read.pos);
    to = std::min(windowEnd, read.end);
    // Past its mate's end, the read of a fragment shorter than a read is
    // adapter: only the template counts.
    const int32_t t = read.isize;
    // In BAM flags 0x10 and 0x20 are the reverse strands of read and mate, 0x1 means paired and
    // 0xC that either is unmapped. A negative isize of any size passes t <= 100, but for a reverse
    // read whose mate starts further left, raising from to mpos changes nothing.
    const bool reverse = read.flag & 0x10;
    if (t != 0 && t <= 100 && (read.flag & 0x1) && !(read.flag & 0xC) && reverse != bool(read.flag & 0x20)) {
        if (reverse) {
            if (int64_t(read.end) > int64_t(read.mpos) + 1) from = std::max(from, read.mpos);
        } else if (int64_t(read.mpos) + t >= int64_t(read.pos)) {
            // A forward read at 1000 with isize 80 and its mate at 980 is walked no further than
            // 1081. The sum is taken in 64 bits so that it cannot overflow before the minimum.
            to = Locus(std::min<int64_t>(to, int64_t(read.pos) + std::abs(int64_t(t)) + 1));
        }
    }
    return from < to;
}

// The order is fixed: fractionTest needs the complete counts, and each later walk needs the list
// and prefix array built by the test before it. Tumor reads must reach min_map_qual in both of
// their walks, while normal reads are taken at any mapping quality.
void TumorActivity::score(const ReadList& reads, const char* ref, const ActivitySettings& settings) {
    for (Read* read : reads)
        if (read_sample_index(*read) == settings.tumor_sample && read->mapq >= settings.min_map_qual)
            tumorCounts(*read, ref, settings.min_base_qual);
    fractionTest(ref, settings.min_tumor_allele_frac);
    // The list ends with the window end, so a size of 1 means that no candidate is left.
    if (candidates.size() > 1)
        for (Read* read : reads)
            if (read_sample_index(*read) == settings.tumor_sample && read->mapq >= settings.min_map_qual &&
                !noCandidateUnder(*read, flag_prefix))
                candidateLikelihoods(*read, ref, settings.min_base_qual, false);
    tumorTest(settings.min_init_tumor_lod);
    const bool hasNormal = settings.normal_sample >= 0;
    if (hasNormal && normal_candidates.size() > 1)
        for (Read* read : reads)
            if (read_sample_index(*read) == settings.normal_sample && !noCandidateUnder(*read, normal_prefix))
                candidateLikelihoods(*read, ref, settings.min_base_qual, true);
    // Runs without a normal too, but then flags nothing, so the positions that passed the tumor
    // test stay active.
    normalTest(hasNormal);
}

void TumorActivity::tumorCounts(Read& read, const char* ref, uint32_t minBaseQual) {
    Locus from, to;
    if (!walkBounds(read, from, to)) return;
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    // A deletion is held to the same strict comparison as a base: at a minimum of 30 or more it
    // adds to depth alone.
    const bool deletionsCount = minBaseQual < DELETION_QUALITY;
    CigarBlock block;
    read.initBlocks(&block, from, to, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) {
        if (block.op_class == CIGAR_CLASS_DELETION) {
            for (Locus p = block.ref_start; p < block.ref_end; ++p) {
                LocusActivity& locus = locus_stats[p - start];
                ++locus.depth;
                if (locus.flags & READ_LINES)
                    fprintf(stderr, "lociCalcSingleRead1 %s %d %c %d N\n", read.name, int(read.mapq), 'D',
                            int(DELETION_QUALITY));
                if (deletionsCount) ++locus.alt_count;
            }
            continue;
        }
        const Locus last = block.ref_end - 1;
        int32_t offset = block.read_start;
        for (Locus p = block.ref_start; p < block.ref_end; ++p, ++offset) {
            LocusActivity& locus = locus_stats[p - start];
            // Depth is raised before the quality check, so it can exceed ref_count + alt_count.
            ++locus.depth;
            const uint8_t q = quals[offset];
            if (q <= minBaseQual) continue;
            // An insertion has no reference position of its own, so the aligned bases on both
            // sides carry its evidence. With 50M2I48M the 50th and 51st aligned bases count as
            // alternate even where they match the reference.
            const bool nonRef = bases[offset] != ref[p - start] ||
                                (p == block.ref_start && indel_or_clip(block.prev_class)) ||
                                (p == last && ends_at_event(block.next_class));
            ++(nonRef ? locus.alt_count : locus.ref_count);
            if (locus.flags & READ_LINES)
                fprintf(stderr, "lociCalcSingleRead1 %s %d %c %d %c\n", read.name, int(read.mapq), bases[offset],
                        int(q), nonRef ? 'N' : 'R');
        }
    }
}

void TumorActivity::fractionTest(const char* ref, float minFraction) {
    const size_t n = length();
    for (size_t j = 0; j < n; ++j) {
        LocusActivity& locus = locus_stats[j];
        const int32_t counted = locus.ref_count + locus.alt_count;
        if (baseCode(ref[j]) > 3) {
            locus_flags[j] = LOCUS_NOT_ACGT;
        } else if (counted == 0) {
            locus_flags[j] = LOCUS_NO_TUMOR_DATA;
        } else {
            locus.alt_frac = double(locus.alt_count) / double(counted);
            // The float limit is widened, not the fraction narrowed. The default 0.001f is
            // slightly above 0.001 as a double, so 1 alternate in 1000 observations is flagged and
            // 1 in 999 stays.
            if (locus.alt_frac < double(minFraction))
                locus_flags[j] = LOCUS_LOW_FRACTION;
            else
                candidates.push_back(uint32_t(start + j));
        }
        flag_prefix[j + 1] = flag_prefix[j] + (locus_flags[j] == 0);
    }
    candidates.push_back(uint32_t(start + n));
}

// Equal prefix values at both ends mean no unflagged position between them. A read wholly outside
// the window is clamped to one point and so counts as having none.
bool TumorActivity::noCandidateUnder(const Read& read, const std::vector<int32_t>& prefix) const {
    const Locus windowEnd = start + Locus(length());
    const Locus a = std::clamp(read.pos, start, windowEnd), b = std::clamp(read.end, start, windowEnd);
    return prefix[a - start] == prefix[b - start];
}

// Which observations count, and as what, must be decided exactly as in tumorCounts, because
// alt_frac comes from those counts.
void TumorActivity::candidateLikelihoods(Read& read, const char* ref, uint32_t minBaseQual, bool normal) {
    Locus from, to;
    if (!walkBounds(read, from, to)) return;
    const std::vector<uint32_t>& list = normal ? normal_candidates : candidates;
    const char* pass = normal ? "lociCalcSingleRead3" : "lociCalcSingleRead2";
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    const bool deletionsCount = minBaseQual < DELETION_QUALITY;
    CigarBlock block;
    read.initBlocks(&block, from, to, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) {
        const bool deletion = block.op_class == CIGAR_CLASS_DELETION;
        // The list is in ascending order because fractionTest and tumorTest append from left to
        // right, which the binary search below depends on.
        const Locus last = block.ref_end - 1;
        // The window end closes the list, so the walk stops without a bound check.
        for (auto at = std::lower_bound(list.begin(), list.end(), block.ref_start); *at < block.ref_end; ++at) {
            const Locus p = *at;
            LocusActivity& locus = locus_stats[p - start];
            // Coverage is marked before the quality check, so a normal base too poor to count
            // still makes the position subject to the normal test.
            if (normal) {
                locus.flags |= NORMAL_COVERED;
                ++locus.depth;
            }
            bool nonRef = true;
            if (deletion) {
                if (locus.flags & READ_LINES)
                    fprintf(stderr, "%s %s %d %c %d N\n", pass, read.name, int(read.mapq), 'D', int(DELETION_QUALITY));
                if (!deletionsCount) continue;
            } else {
                const int32_t offset = block.read_start + int32_t(p - block.ref_start);
                const uint8_t q = quals[offset];
                if (q <= minBaseQual) continue;
                nonRef = bases[offset] != ref[p - start] ||
                         (p == block.ref_start && indel_or_clip(block.prev_class)) ||
                         (p == last && ends_at_event(block.next_class));
                if (locus.flags & READ_LINES)
                    fprintf(stderr, "%s %s %d %c %d %c\n", pass, read.name, int(read.mapq), bases[offset], int(q),
                            nonRef ? 'N' : 'R');
            }
            if (normal) {
                if (nonRef) {
                    locus.normal_ref_ll += LOG10_ERROR_THIRD;
                    locus.normal_het_ll += LOG10_HET_ALTERNATE;
                    ++locus.normal_alt_count;
                } else {
                    locus.normal_ref_ll += LOG10_NO_ERROR;
                    locus.normal_het_ll += LOG10_HET_REFERENCE;
                }
                continue;
            }
            // At f = 0.1 an alternate observation raises the tumor LOD by about 3.079 and a
            // reference one lowers it by about 0.046. One alternate in 10 thus gives about 2.67,
            // below the default limit of 4, and two in 20 give about 5.33.
            const double f = locus.alt_frac;
            if (nonRef) {
                // (1 - e)/3 for the reference's share, as the screening
                // model has always taken it; its thresholds rest on that.
                locus.tumor_alt_ll += std::log10(f * NO_ERROR + (1 - f) * NO_ERROR_THIRD);
                locus.tumor_ref_ll += LOG10_ERROR_THIRD;
            } else {
                locus.tumor_alt_ll += std::log10(f * ERROR_THIRD + (1 - f) * NO_ERROR);
                locus.tumor_ref_ll += LOG10_NO_ERROR;
            }
        }
    }
}

void TumorActivity::tumorTest(float minLod) {
    for (size_t i = 0; i + 1 < candidates.size(); ++i) {
        const size_t j = candidates[i] - start;
        LocusActivity& locus = locus_stats[j];
        locus.tumor_lod = locus.tumor_alt_ll - locus.tumor_ref_ll;
        // The negated comparison rejects a LOD equal to the limit and would reject a NaN as well.
        if (!(double(minLod) < locus.tumor_lod))
            locus_flags[j] = LOCUS_LOW_TUMOR_LOD;
        else
            normal_candidates.push_back(candidates[i]);
    }
    normal_candidates.push_back(uint32_t(start + length()));
    const size_t n = length();
    // Rebuilt from all the flags, now including those of the tumor test, so that the normal walk
    // skips more reads than flag_prefix would allow.
    for (size_t j = 0; j < n; ++j) normal_prefix[j + 1] = normal_prefix[j] + (locus_flags[j] == 0);
}

void TumorActivity::normalTest(bool hasNormal) {
    for (size_t i = 0; i + 1 < normal_candidates.size(); ++i) {
        const size_t j = normal_candidates[i] - start;
        if (locus_flags[j] != 0) continue;
        LocusActivity& locus = locus_stats[j];
        locus.normal_lod = locus.normal_ref_ll - locus.normal_het_ll;
        // Three clean reference observations give a normal LOD of about 0.90 and are not enough;
        // four give about 1.20 and pass. A position covered only by uncounted bases keeps a LOD of
        // 0 and is flagged. Without any covering normal read the position stays active.
        if ((locus.normal_lod <= 1.0 || locus.normal_alt_count > 3) && hasNormal && (locus.flags & NORMAL_COVERED))
            locus_flags[j] = LOCUS_NORMAL;
    }
}

void TumorActivity::printLoci(const char* contig, const char* mask) const {
    const size_t n = length();
    for (size_t j = 0; j < n; ++j) {
        const int32_t flag = locus_flags[j];
        const LocusActivity& locus = locus_stats[j];
        // Only these three flags mean that the tumor LOD was worked out; other positions failed
        // earlier and have nothing to show.
        if (!mask[j] || (flag != 0 && flag != LOCUS_LOW_TUMOR_LOD && flag != LOCUS_NORMAL)) continue;
        if (((locus.flags >> 1) & 0xffffu) < 0x40) continue;
        // The window is 0-based and the printed position 1-based.
        const int position = int(start + j + 1);
        fprintf(stderr, "At locus %s:%d tumorf=%.6f tumorLOD=%.6f - %.6f=%.6f\n", contig, position, locus.alt_frac,
                locus.tumor_alt_ll, locus.tumor_ref_ll, locus.tumor_lod);
        // A position that failed the tumor test never entered the normal walk, so its normal
        // values are left out.
        if (flag != LOCUS_LOW_TUMOR_LOD)
            fprintf(stderr, "At locus %s:%d nonRefInNormal=%d normalLOD=%.6f - %.6f=%.6f\n", contig, position,
                    locus.normal_alt_count, locus.normal_ref_ll, locus.normal_het_ll, locus.normal_lod);
        if (flag == 0)
            fprintf(stderr, (locus.flags & NORMAL_COVERED) ? "Locus %s:%d is active after check normal.\n"
                                                           : "Locus %s:%d is active without normal.\n",
                    contig, position);
    }
}
