// The Rozazazedu engine's piece calls and its activity pass: every position
// gets the probability that it holds variation, from a genotyping of the
// reads' evidence against one symbolic alternative; the tracker smooths the
// probabilities into active regions, and the stretches between them become
// reference confidence in "gvcf" mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "algo/vcall/PhredScale.h"
#include "algo/vcall/PieceIntervals.h"
#include "algo/vcall/SiteReads.h"
#include "algo/vcall/rozazazedu/ReadEvidence.h"
#include "algo/vcall/rozazazedu/Rozazazedu.h"
#include "base/ProfileStat.h"
#include "readdata/genome/Contig.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/ReadCache.h"

namespace {
// The top bit of a coverage entry records that some read showed non-reference evidence there; the
// other 31 bits count the depth. A depth of 12 with evidence is 0x8000000C. The bit has to be
// masked off before the depth is used.
constexpr uint32_t NON_REF_FLAG = 0x80000000u;
constexpr uint32_t DEPTH_MASK = 0x7fffffffu;
// The activity pass trails the fetched reads by this much, so that the
// reads of a position are all in the cache when it is scored.
constexpr Locus TRAILING = 100;
constexpr uint32_t MIN_REGION = 50;
constexpr uint32_t MAX_REGION = 300;
// Soft clips of at least this quality make a position's extent.
constexpr uint8_t SOFT_CLIP_QUALITY = 29;


// Tests one class for equality, so a combined mask of classes would not match.
bool indel_or_clip(int32_t cls) {
    return cls == CIGAR_CLASS_INSERTION || cls == CIGAR_CLASS_DELETION || cls == CIGAR_CLASS_SOFT_CLIP;
}

// Adds row[k] (or row[copies - k] when reversed) to the position's row.
inline void add_row(double* out, const double* row, int copies, bool reversed) {
    // One table row serves both kinds of evidence: a reference base adds it as it is,
    // non-reference evidence adds it mirrored. With two copies, the values a, b, c are then added
    // as c, b, a.
    if (reversed)
        for (int k = 0; k <= copies; ++k) out[k] += row[copies - k];
    else
        for (int k = 0; k <= copies; ++k) out[k] += row[k];
}
}  // namespace

Rozazazedu::Engine::Engine(ShardContext* ctx, Rozazazedu* algo)
    : VariantCallAlgo::Engine(ctx, algo),
      Rozazazedu::Param(algo->param),
      pairHmm(algo->param.pcr_indel_model, 10, -4.5),
      table(&algo->refConfTable),
      activityPloidy(std::max(2, algo->param.ploidy)),
      samples(std::max<size_t>(1, algo->header.samples.size())) {
    tracker.init(50, 17, 1e-5);
    activityAlleles.push_back(non_ref_allele());
    sampleLikelihoods.resize(samples);
    siteLikelihoods.resize(samples);
}

Rozazazedu::Engine::~Engine() = default;

// Prepares a piece. The range scored for activity is wider than the piece on both sides, while
// ownership and the done range start from the piece's own bounds. An unplaced piece has no
// positions and skips all of this, as finish_piece does.
void Rozazazedu::Engine::begin() {
    VariantCallAlgo::Engine::begin();
    if (unplaced_piece()) return;
    const ShardPiece& piece = ctx->piece;
    interval = piece.interval >= 0 ? piece.source : nullptr;
    tracker.reset(int32_t(interval ? interval->begin : piece.start));
    // Asked after the tracker's reset, and never less than 100 positions.
    const Locus w = std::max<Locus>(100, tracker.margin());
    const Locus length = Locus(ctx->contig->length);
    // The activity before the piece is the previous piece's too: both cut
    // the same regions there and agree on which of them is whose.
    start = RegionOwnership::activity_start(piece.start, interval ? interval->begin : piece.start, w);
    // Added in 64 bits so the sum cannot wrap before it is cut at the contig's end. With w at 100,
    // an end of 10000 becomes 10700.
    end = Locus(std::min<uint64_t>(length, uint64_t(end) + w + 600));
    ownership.reset(piece.start, piece.end);
    // An empty pending range at the piece's start: nothing has been written yet.
    doneStart = doneEnd = piece.start;
    depthWindow.reset(start, resample_read_len);
    bufferRecords = false;
    pendingRecords.clear();
}

// Scores from..to shifted back by 100. With a piece of 10000-10600 in steps of 300, the first call
// scores start-9900 and 9900-10200, and the second 10200-10500 and then 10500-end. The stretches
// join without gap or overlap, so the tracker receives its positions in rising order.
void Rozazazedu::Engine::advance_to(Locus from, Locus to) {
    const Locus a = from > TRAILING ? from - TRAILING : 0;
    const Locus b = to > TRAILING ? to - TRAILING : 0;
    if (from == ctx->piece.start && start < a) calcActivity(start, a);
    calcActivity(a, b);
    if (to == ctx->piece.end && b < end) calcActivity(b, end);
    processPendingRegions();
}

// The flush must precede the last processPendingRegions, which can then take the regions the
// tracker was still holding back, and both must precede the base class's finish.
std::unique_ptr<Algo::Result> Rozazazedu::Engine::finish_piece() {
    if (!unplaced_piece()) {
        // Activity past the interval's end is dropped; all the rest is final.
        tracker.flush(interval ? interval->end : ctx->piece.end);
        processPendingRegions();
    }
    return VariantCallAlgo::Engine::finish_piece();
}

// While callRegion holds records for the phaser, this keeps the output order. A record whose first
// alternative is NON_REF is a reference block; a variant record has its real alleles before
// NON_REF.
void Rozazazedu::Engine::write_record(VariantContext& record) {
    if (!bufferRecords) return VariantCallAlgo::Engine::write_record(record);
    if (!record.alts.empty() && isNonRefAllele(record.alts[0])) {
        // With nothing held, the block has no record to overtake and can be written at once.
        if (pendingRecords.empty()) return VariantCallAlgo::Engine::write_record(record);
        // The block's own bases are gone by the time the held records are
        // written; the reference buffer still holds the region's.
        if (Locus(record.pos) >= refStart && Locus(record.pos) < refEnd)
            record.ref.bases = refBuffer.data() + (Locus(record.pos) - refStart);
    }
    pendingRecords.push_back(record);
}

void Rozazazedu::Engine::write_block(const GQBlock& block, const char* sample) {
    // Behind held records a block waits as a record of its own.
    if (bufferRecords && !pendingRecords.empty()) {
        // Goes through write_record, which points its reference base at the region's buffer before
        // queueing it.
        VariantContext held(block, ctx->piece.contig, sample);
        write_record(held);
        return;
    }
    VariantCallAlgo::Engine::write_block(block, sample);
}

// Zeroes the first positions entries of the buffers that the activity pass and the reference
// confidence share, so earlier results are lost. The matrix holds one sample after another.
// Storage only grows, and the stride stays that of the largest request: after 500 positions with
// rows of 3, a request for 200 clears 600 values per sample, and the second sample still begins at
// 1500.
void Rozazazedu::Engine::resetPositionBuffers(size_t positions) {
    const size_t row = size_t(activityPloidy) + 1;
    if (capacity < positions) {
        try {
            // The old rows are released before the new ones are allocated, so that both need not
            // fit in memory at once; nothing in them is worth copying.
            matrix.clear();
            matrix.shrink_to_fit();
            matrix.resize(samples * positions * row);
            coverage.resize(positions);
            extents.resize(positions);
            probabilities.resize(positions);
        } catch (const std::bad_alloc&) {
            throw std::runtime_error(algo->name + ": out of memory for the rows of " + std::to_string(positions) +
                                     " positions");
        }
        capacity = positions;
        sampleStride = positions * row;
    }
    for (size_t s = 0; s < samples; ++s) std::fill_n(matrix.begin() + std::ptrdiff_t(s * sampleStride), positions * row, 0.0);
    std::fill_n(coverage.begin(), positions, 0u);
    std::fill_n(extents.begin(), positions, 0);
    std::fill_n(probabilities.begin(), positions, 0.0);
}

// Scores one stretch and passes it to the tracker and the depth window. The order matters because
// the buffers change meaning: refBuffer holds bases while the reads are compared and interval
// marks afterwards, and probabilities and extents first hold soft clip statistics.
void Rozazazedu::Engine::calcActivity(Locus from, Locus to) {
    if (to <= from) return;
    const size_t n = to - from;
    resetPositionBuffers(n);
    Locus stop;
    {
        static ProfileStat* const stat = get_profile_stat("fetch_ref");
        ScopedTimer timer(stat);
        refBuffer.resize(n);
        const int fetched = ctx->ref->fetch(ctx->piece.contig, from, to, refBuffer.data());
        if (fetched < 1) return;
        refStart = from;
        // A fetch may return fewer bases than asked for, so everything below ends at stop and not
        // at to.
        refEnd = stop = from + Locus(fetched);
    }
    {
        static ProfileStat* const stat = get_profile_stat("fetch");
        ScopedTimer timer(stat);
        reads.clear();
        ctx->cache->getReads(from, stop, READ_MASK, reads);
    }
    if (!reads.empty()) {
        static ProfileStat* const stat = get_profile_stat("calc");
        ScopedTimer timer(stat);
        addActivityEvidence(from, stop);
    }
    // The reference buffer now marks the positions inside the run's
    // intervals; the others take no part in activity or depth.
    std::fill(refBuffer.begin(), refBuffer.end(), 0);
    mark_piece_intervals(ctx->piece, from, stop, refBuffer.data());
    // Clearing the entry removes the non-reference flag along with the depth, so
    // calcActiveProbabilities leaves such a position at probability 0.
    for (Locus p = from; p < stop; ++p)
        if (!refBuffer[p - from]) coverage[p - from] = 0;
    if (!reads.empty()) {
        static ProfileStat* const stat = get_profile_stat("active");
        ScopedTimer timer(stat);
        calcActiveProbabilities(from, stop);
    }
    static ProfileStat* const stat = get_profile_stat("tracker");
    ScopedTimer timer(stat);
    // Called for stretches without reads too: the buffers are then still zero from the reset, and
    // the tracker sees every position as inactive and has no hole in its run.
    tracker.addValues(from, stop, probabilities.data(), extents.data());
    depthWindow.append(from, stop, coverage.data());
}

// Adds each read's evidence to the row of its sample. Until calcActiveProbabilities replaces them,
// probabilities[i] is the mean length of the high-quality soft clips ending at position i, and
// extents[i] is the number of reads in that mean.
void Rozazazedu::Engine::addActivityEvidence(Locus from, Locus to) {
    const int copies = activityPloidy;
    const size_t row = size_t(copies) + 1;
    // A deleted base has no quality of its own, so one fixed row stands in for it, and deletions
    // are ignored when min_base_qual is 30 or more.
    const double* deletionRow = table->row(RefConfTable::ACTIVITY_ROWS + DELETION_QUALITY);
    const bool deletionsCount = min_base_qual <= 29;
    for (Read* read : reads) {
        if (read->mapq < MIN_MAPPING_QUALITY) continue;
        const int sample = read_sample_or_first(*read, samples);
        double* rows = matrix.data() + size_t(sample) * sampleStride;
        Locus walkBegin = std::max(from, read->pos), walkEnd = std::min(to, read->end);
        // Past the template's end a short fragment's read is adapter.
        const int32_t t = read->isize;
        const bool reverse = read->flag & 0x10;
        // Applies to paired reads with both mates mapped, on opposite strands. A forward read at
        // 1000 with a template length of 80 is walked to 1080 at most; a reverse read is walked
        // from its mate's start.
        if (t != 0 && t <= 100 && (read->flag & 0x1) && !(read->flag & 0xC) && reverse != bool(read->flag & 0x20)) {
            if (reverse) {
                if (int64_t(read->end) > int64_t(read->mpos) + 1) walkBegin = std::max(walkBegin, read->mpos);
            } else if (int64_t(read->pos) <= int64_t(read->mpos) + t) {
                walkEnd = std::min<Locus>(walkEnd, Locus(int64_t(read->pos) + std::abs(int64_t(t)) + 1));
            }
        }
        if (walkBegin >= walkEnd) continue;
        // Depth counts every position the read spans here, including deleted bases and those whose
        // quality is too low to add evidence.
        for (Locus p = walkBegin; p < walkEnd; ++p) ++coverage[p - from];
        int head = 0, tail = 0;
        read->countHighQualSoftClips(head, tail, SOFT_CLIP_QUALITY);
        const double clipped = double(head + tail);
        const char* bases = read->getSeq();
        const uint8_t* quals = read->getQual();
        CigarBlock block;
        read->initBlocks(&block, walkBegin, walkEnd, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
        while (read->nextBlock(&block)) {
            if (block.op_class == CIGAR_CLASS_DELETION) {
                if (!deletionsCount) continue;
                for (Locus p = block.ref_start; p < block.ref_end; ++p) {
                    add_row(rows + (p - from) * row, deletionRow, copies, true);
                    coverage[p - from] |= NON_REF_FLAG;
                }
                continue;
            }
            const Locus last = block.ref_end - 1;
            int32_t offset = block.read_start;
            for (Locus p = block.ref_start; p < block.ref_end; ++p, ++offset) {
                const uint8_t q = quals[offset];
                // The bound itself is excluded: a base needs more than min_base_qual to count.
                if (q <= min_base_qual) continue;
                const bool afterClip = p == block.ref_start && block.prev_class == CIGAR_CLASS_SOFT_CLIP;
                const bool beforeClip = p == last && block.next_class == CIGAR_CLASS_SOFT_CLIP;
                // A base that matches the reference still counts against it when it touches an
                // insertion, deletion or soft clip. With 5M2I5M these are the last base of the
                // first block and the first base of the second.
                const bool nonRef = bases[offset] != refBuffer[p - from] ||
                                    (p == block.ref_start && indel_or_clip(block.prev_class)) ||
                                    (p == last && indel_or_clip(block.next_class));
                const size_t i = p - from;
                add_row(rows + i * row, table->row(RefConfTable::ACTIVITY_ROWS + q), copies, nonRef);
                if (!nonRef) continue;
                coverage[i] |= NON_REF_FLAG;
                if (afterClip || beforeClip) {
                    // A running mean that needs no stored sum. Clips of 8 and then 4 give 0 + 8 /
                    // 1 = 8, then 8 + (4 - 8) / 2 = 6.
                    const double mean = probabilities[i];
                    probabilities[i] = mean + (clipped - mean) / double(extents[i] + 1);
                    ++extents[i];
                }
            }
        }
    }
}

// Turns the summed rows into the probability of variation and the extent that the tracker reads.
// The clip mean is saved first because its slot is reused for the result, and each position starts
// again at zero, so every early exit leaves it inactive.
void Rozazazedu::Engine::calcActiveProbabilities(Locus from, Locus to) {
    const int copies = activityPloidy;
    const size_t row = size_t(copies) + 1;
    // The thresholds are capped at 4, so with a calling threshold of 30 weaker sites still open a
    // region, and the strict value is applied later by callRegion.
    const double activityConf = std::min(callConf, 4.0), activityEmit = std::min(emitConf, 4.0);
    for (Locus p = from; p < to; ++p) {
        const size_t i = p - from;
        const double mean = probabilities[i];
        probabilities[i] = 0;
        extents[i] = 0;
        // Without non-reference evidence the position is not genotyped, which spares the work and
        // leaves a plain depth with no flag to remove.
        if (!(coverage[i] & NON_REF_FLAG)) continue;
        bool anyData = false;
        for (size_t s = 0; s < samples; ++s) {
            GenotypeLikelihoods& sample = sampleLikelihoods[s];
            sample.likelihoods.clear();
            const double* values = matrix.data() + s * sampleStride + i * row;
            // Rows start at zero, so a zero first value is taken as a sample without evidence; its
            // likelihoods stay empty.
            if (values[0] == 0) continue;  // NaN is data
            const double best = *std::max_element(values, values + row);
            for (size_t k = 0; k < row; ++k) sample.likelihoods.push_back(quantised_log10(values[k], best));
            sample.ploidy = copies;
            anyData = true;
        }
        // The depth window gets this array next and expects plain counts.
        coverage[i] &= DEPTH_MASK;
        if (!anyData) continue;
        // Set afresh for each position, as genotype_site is handed the list itself and may change
        // it.
        activityAlleles.assign(1, non_ref_allele());
        double qual = 0;
        const int passing =
            genotype_site(activityAlleles, sampleLikelihoods, qual, EMIT_VARIANT, true, activityConf, activityEmit);
        if (passing == 0) continue;
        // Converts the phred-scaled quality back to a probability: 20 gives 1 - 0.01 = 0.99, and 0
        // gives 0.
        probabilities[i] = 1 - std::pow(10.0, -qual / 10);
        // Clips averaging 6 bases or less give no extent; a mean of 7.8 is cut to 7.
        extents[i] = mean > 6.0 ? int32_t(mean) : 0;
    }
}

// Takes the regions the tracker can already settle and processes the parts this piece owns. What
// is left up to the last region end becomes reference confidence in "gvcf" mode. It runs after
// each advance, so it must be able to stop and resume at doneEnd.
void Rozazazedu::Engine::processPendingRegions() {
    static ProfileStat* const stat = get_profile_stat("region");
    ScopedTimer timer(stat);
    uint32_t regionStart = 0, regionEnd = 0;
    while (tracker.nextRegion(regionStart, regionEnd, MIN_REGION, MAX_REGION)) {
        const RegionOwnership::Claim part = ownership.claim(regionStart, regionEnd);
        // What an earlier piece processes past this piece's start is its
        // output, reference confidence included.
        if (ownership.earlier_end() > doneEnd) doneStart = doneEnd = ownership.earlier_end();
        // The region belongs to another piece, which writes it.
        if (part.empty()) continue;
        for (const Interval& piece : splitByIntervals(part.begin, part.end)) processRegion(piece);
    }
    const Locus e = regionEnd;
    const Locus pieceEnd = ctx->piece.end;
    // regionEnd is used as the last nextRegion call left it, and cut at the piece's end, because
    // what lies beyond is the next piece's output. Afterwards both done marks meet at stop, so the
    // pending range is empty again.
    if (emitMode == EMIT_GVCF && doneEnd < e && doneEnd < pieceEnd) {
        const Locus stop = std::min(pieceEnd, e);
        for (const Interval& piece : splitByIntervals(doneEnd, stop)) calcInactive(piece.begin, piece.end);
        doneStart = doneEnd = stop;
    }
    // The driver may release the reads before this.
    start = e > TRAILING ? e - TRAILING : 0;
}

// Uses the same upper size that nextRegion gets, for active regions and inactive stretches alike.
std::vector<Interval> Rozazazedu::Engine::splitByIntervals(Locus begin, Locus end) const {
    return split_by_piece_intervals(ctx->piece, begin, end, MAX_REGION);
}
