/*
 * Counts observations and errors per read group, event, quality, context and cycle, one step of a
 * contig at a time. RecalStepCounter filters a step's reads, loads one stretch of reference and
 * the known sites over them, and passes these to RecalCounts::countReads. That goes through the
 * reads in stretches, twice: first to plan the alignment models, which then run as a batch, and
 * again to mask known sites and add the counts. Both passes share per-read buffers in RecalCounts,
 * so what stepRead returns holds until its next call. beginPiece must set the contig before a step
 * is counted.
 */
#include "algo/deduzoz/RecalCounting.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "algo/deduzoz/Covariates.h"
#include "algo/deduzoz/ReadElements.h"
#include "algo/deduzoz/RecalStaticTables.h"
#include "base/ProfileStat.h"
#include "readdata/bam/MergedBamHeader.h"
#include "readdata/genome/Interval.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/ReadCache.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VCFCache.h"

namespace {

// Bases with this code in baseIndex are not counted, and reference positions outside the window
// are given it.
constexpr uint32_t NON_BASE_CODE = 4;
// Unmapped, secondary, QC failure, duplicate.
constexpr uint32_t STEP_EXCLUSION_MASK = 0x704;
// Secondary, QC failure, duplicate: the alignment model refuses these.
constexpr uint16_t MODEL_EXCLUDED_FLAGS = 0x604;

bool isKnownKind(int32_t kind) {
    return kind == ELEMENT_MATCH || kind == ELEMENT_INSERTION || kind == ELEMENT_DELETION ||
           kind == ELEMENT_SOFT_CLIP;
}

// The block walk's range: the read's span, narrowed to the fragment when
// the pair defines one, so that bases read into the adaptor stay out.
void adaptorRange(const Read& read, int64_t& begin, int64_t& end) {
    begin = read.pos;
    end = read.end;
    // Needs a template length, a paired read with both mates mapped, and mates on opposite
    // strands. Otherwise the read keeps its whole span.
    const bool wellDefined = read.isize != 0 && (read.flag & 0x1) && !(read.flag & 0xc) &&
                             bool(read.flag & 0x10) != bool(read.flag & 0x20);
    if (!wellDefined) return;
    const int64_t mateStart = read.mpos;
    const int64_t fragment = std::llabs(int64_t(read.isize));
    if (!(read.flag & 0x10)) {
        // A forward read from 1000 to 1150 with a template length of 100 ends at 1101. The
        // condition leaves the read whole when the mate's start plus the template length lies
        // before the read's own start.
        if (int64_t(read.pos) <= mateStart + read.isize) end = std::min(end, int64_t(read.pos) + 1 + fragment);
    } else if (mateStart + 1 < int64_t(read.end)) {
        // A reverse read from 900 to 1050 whose mate starts at 950 begins at 950. If the mate
        // starts at or behind the read's last base, nothing is cut.
        begin = std::max(begin, mateStart);
    }
}

// The step's lowest read start: its own start, except that the first step of
// an interval also takes the reads starting in the gap before it, back to the
// previous interval on the same contig or to the contig's start.
Locus lowestStart(const ShardPiece& piece, Locus from) {
    if (!piece.source || from != piece.source->begin) return from;
    // The run intervals are one array, in order.
    if (piece.interval > 0) {
        // The step back in the array needs interval above 0. If the previous interval ends at 5000
        // and this one begins at 6000, the first step also takes reads starting at 5000 to 5999.
        const Interval& previous = piece.source[-1];
        if (previous.contig && piece.contig && strcmp(previous.contig, piece.contig) == 0) return previous.end;
    }
    return 0;
}

// Outside the window an ordinary read base therefore counts as a mismatch, while a read base with
// the non-base code matches.
int64_t referenceCodeAt(const char* reference, int64_t windowLength, int64_t index, const uint32_t* codes) {
    if (index < 0 || index >= windowLength) return NON_BASE_CODE;
    return codes[static_cast<uint8_t>(reference[index])];
}

}  // namespace

// Refuses empty reads, reads without stored qualities, and spliced alignments. countStepReads and
// stepRead both ask here, so the reference range and the counting agree on which reads take part.
bool RecalCounts::isCountable(const Read& read) {
    if (read.len <= 0 || !read.qual || read.qual[0] == 0xff) return false;
    for (uint32_t i = 0; i < read.n_cigar; ++i)
        if (bam_cigar_op(read.cigar[i]) == BAM_CREF_SKIP) return false;
    return true;
}

// Turns the CIGAR into elements, cut to the adaptor range, and works out the reference window.
// Returns the number of elements, or -1 when nothing aligned is left. With null arrays it only
// measures, which countStepReads uses to size the step's buffer; that window must then cover the
// one a later call with arrays finds. The arrays need room for the blocks and a soft clip at
// either end.
int32_t RecalCounts::prepareRead(const Read& read, int64_t contigLength, int32_t* kinds, int32_t* lengths,
                                 PreparedRead& prepared) const {
    prepared = PreparedRead();
    int64_t begin = 0, end = 0;
    adaptorRange(read, begin, end);
    if (end <= begin) return -1;
    CigarBlock block;
    read.initBlocks(&block, Locus(begin), Locus(end), CIGAR_CLASS_MATCH | CIGAR_CLASS_INSERTION | CIGAR_CLASS_DELETION);
    int32_t count = 0, firstReadOffset = 0, alignedBases = 0, firstBlockKind = 0, lastBlockKind = 0;
    int32_t firstBlockLength = 0, lastBlockLength = 0, previousBlockKind = 0, previousBlockLength = 0;
    int32_t blocks = 0, secondBlockKind = 0, secondBlockLength = 0;
    bool any = false;
    while (read.nextBlock(&block)) {
        const int32_t kind = block.op_class;
        // An insertion covers no reference and a deletion no read bases, so each length comes from
        // the side that has one.
        const int32_t length =
            kind == CIGAR_CLASS_INSERTION ? block.read_end - block.read_start : int32_t(block.ref_end - block.ref_start);
        if (!any) {
            any = true;
            prepared.alignStart = block.ref_start;
            firstReadOffset = block.read_start;
            firstBlockKind = kind;
            firstBlockLength = length;
            if (firstReadOffset > 0) {
                prepared.leadingClip = true;
                // Two reasons for read bases before the first block. If the block starts behind
                // the read's position, the adaptor range cut them, and queryStart drops them: a
                // plain match at 900 cut to begin at 950 gives queryStart 50. Otherwise they are
                // soft-clipped and become an element of their own.
                if (int64_t(block.ref_start) > int64_t(read.pos)) {
                    prepared.queryStart = firstReadOffset;
                } else {
                    prepared.leadingSoftClip = true;
                    if (kinds) {
                        kinds[count] = ELEMENT_SOFT_CLIP;
                        lengths[count] = firstReadOffset;
                    }
                    ++count;
                }
            }
        }
        prepared.alignEnd = block.ref_end;
        if (kind != CIGAR_CLASS_DELETION) alignedBases += length;
        if (kinds) {
            // The block's class is stored as the element kind and later compared with the ELEMENT_
            // constants, so the two sets of values must agree.
            kinds[count] = kind;
            lengths[count] = length;
        }
        ++count;
        if (++blocks == 2) {
            secondBlockKind = kind;
            secondBlockLength = length;
        }
        // The block before the last is remembered too, so that dropping a trailing deletion below
        // can bring it back as the last one.
        previousBlockKind = lastBlockKind;
        previousBlockLength = lastBlockLength;
        lastBlockKind = kind;
        lastBlockLength = length;
    }
    if (!any) return -1;
    prepared.queryLength = read.len - prepared.queryStart;
    prepared.elementsBeforeTrailingClip = count;
    // Read bases behind the last block: a read of 100 whose first block starts at 5 and which has
    // 90 aligned or inserted bases leaves 5.
    const int32_t remainder = read.len - firstReadOffset - alignedBases;
    if (remainder != 0) {
        prepared.trailingClip = true;
        // The alignment ends before the read's own end, so the range cut these bases: they leave
        // the query and get no soft-clip element. A deletion at the cut has no bases behind it any
        // more and goes as well, which moves alignEnd back.
        if (prepared.alignEnd < int64_t(read.end)) {
            prepared.queryLength -= remainder;
            if (lastBlockKind == CIGAR_CLASS_DELETION) {
                prepared.alignEnd -= lastBlockLength;
                --count;
                prepared.elementsBeforeTrailingClip = count;
                lastBlockKind = previousBlockKind;
                lastBlockLength = previousBlockLength;
            }
        } else {
            if (kinds) {
                kinds[count] = ELEMENT_SOFT_CLIP;
                lengths[count] = remainder;
            }
            ++count;
        }
    }
    if (kinds) {
        const int32_t first = prepared.leadingSoftClip ? 1 : 0;
        // A deletion in front of the first base is removed, and alignStart moves past it. Element
        // count, trailing-clip position and first block must change along with it, since the
        // window below is computed from them.
        if (first < prepared.elementsBeforeTrailingClip && kinds[first] == ELEMENT_DELETION) {
            prepared.alignStart += lengths[first];
            prepared.leadingDeletions = 1;
            std::copy(kinds + first + 1, kinds + count, kinds + first);
            std::copy(lengths + first + 1, lengths + count, lengths + first);
            --count;
            --prepared.elementsBeforeTrailingClip;
            firstBlockKind = first < prepared.elementsBeforeTrailingClip ? kinds[first] : 0;
            firstBlockLength = first < prepared.elementsBeforeTrailingClip ? lengths[first] : 0;
        }
        // Read again from the arrays, because removing the leading deletion may have left a
        // different last block or none.
        const int32_t last = prepared.elementsBeforeTrailingClip - 1;
        lastBlockKind = last >= first ? kinds[last] : 0;
        lastBlockLength = last >= first ? lengths[last] : 0;
    }
    const int32_t halfBand = bandWidth / 2;
    // An insertion at an unclipped end may align to reference beyond that end, so it widens the
    // window by its length. Bases cut by the adaptor range count as a clip here, since leadingClip
    // is set for them as well.
    const int64_t leadingInsertion =
        firstBlockKind == CIGAR_CLASS_INSERTION && !prepared.leadingClip ? firstBlockLength : 0;
    const int64_t trailingInsertion =
        lastBlockKind == CIGAR_CLASS_INSERTION && !prepared.trailingClip ? lastBlockLength : 0;
    // With a bandWidth of 6, a read aligned from 100 to 200 without insertions at its ends gets
    // the window 97 to 203, limited to the contig.
    prepared.windowStart = std::max<int64_t>(0, prepared.alignStart - halfBand - leadingInsertion);
    if (!kinds && firstBlockKind == CIGAR_CLASS_DELETION && secondBlockKind == CIGAR_CLASS_INSERTION &&
        !prepared.leadingClip) {
        // Counting drops the leading deletion, and the insertion behind it
        // then widens the window to the left: the step's reference must
        // reach that far too.
        const int64_t afterDeletion = prepared.alignStart + firstBlockLength - halfBand - secondBlockLength;
        prepared.windowStart = std::max<int64_t>(0, std::min(prepared.windowStart, afterDeletion));
    }
    prepared.windowEnd = std::min<int64_t>(contigLength, prepared.alignEnd + halfBand + trailingInsertion);
    // Remembers that windowEnd was cut at the contig's end; planBaq plans no model for such a
    // read.
    prepared.tooClose = contigLength < prepared.alignEnd + halfBand + trailingInsertion;
    return count;
}

// Maps an offset from the alignment's start to a read position. The walk resumes from
// readPosition, referencePosition and index, so calls sharing them must come with rising r. In
// 10M2D10M, r = 11 lies in the deletion and gives 9, the base before it, and r = 12 gives 10. An
// offset behind the last element gives 0.
int32_t readOffsetAt(const int32_t* kinds, const int32_t* lengths, int32_t count, int64_t r, int32_t& readPosition,
                     int64_t& referencePosition, int32_t& index) {
    if (r < 0) {
        if (count > 0 && kinds[0] == ELEMENT_INSERTION) return 0;
        r = 0;
    }
    for (; index < count; ++index) {
        const int32_t length = lengths[index];
        switch (kinds[index]) {
        case ELEMENT_INSERTION:
            readPosition += length;
            break;
        case ELEMENT_MATCH:
            // Returns without stepping past the element, so that a following call with a larger r
            // may still find its answer in it.
            if (r >= referencePosition && r < referencePosition + length)
                return readPosition + int32_t(r - referencePosition);
            readPosition += length;
            referencePosition += length;
            break;
        case ELEMENT_DELETION:
            // A deletion before any read base gives -1; markKnownSites turns this into an empty or
            // zero-based range.
            if (r >= referencePosition && r < referencePosition + length) return readPosition - 1;
            referencePosition += length;
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator3 %d\n", kinds[index]);
            break;
        }
    }
    return 0;
}

// Sets siteMask to 1 for the read bases lying on known sites. Site positions, alignStartFromLo and
// readStartFromLo all count from the step's lo, and the mask starts behind the leading soft clip.
void RecalCounts::markKnownSites(const int32_t* kinds, const int32_t* lengths, int32_t count,
                                 const SiteInterval* intervals, size_t intervalCount, int32_t maskLength,
                                 int64_t alignStartFromLo, int64_t alignedLength, int64_t readStartFromLo,
                                 int64_t readSpan) {
    const size_t n = size_t(std::max(maskLength, 0));
    // The mask only grows, so the part this read uses has to be cleared of the previous read's
    // marks.
    if (siteMask.size() < n) siteMask.resize(n);
    std::fill(siteMask.begin(), siteMask.begin() + ptrdiff_t(n), uint8_t(0));
    for (size_t k = 0; k < intervalCount; ++k) {
        const int64_t s = intervals[k].start, e = intervals[k].end;
        if (s >= readStartFromLo + readSpan || e <= readStartFromLo) continue;
        const int64_t sRel = s - alignStartFromLo, eRel = e - alignStartFromLo;
        if (sRel >= alignedLength || eRel <= 0) continue;
        int32_t readPosition = 0, index = 0;
        int64_t referencePosition = 0;
        // The start is looked up before the end because both share one walk, which cannot go back.
        // In 10M2D10M a site over the deletion, 10 to 12, gives first 9 and last 10, so the base
        // before the deletion is masked.
        const int32_t first =
            sRel < 0 ? 0
                     : std::max(0, readOffsetAt(kinds, lengths, count, sRel, readPosition, referencePosition, index));
        // A site reaching past the alignment masks to the read's end, since its last position has
        // no element to be found in.
        const int32_t last = eRel > alignedLength
                                 ? maskLength
                                 : readOffsetAt(kinds, lengths, count, eRel - 1, readPosition, referencePosition,
                                                index) + 1;
        for (int32_t i = first; i < std::min(last, maskLength); ++i) siteMask[size_t(i)] = 1;
    }
}

// Adds one read's bases to the cells of one event. A null errors array means that the event has no
// errors in this read, and just the observations grow.
void RecalCounts::addEventCounts(const uint8_t* qualities, int32_t queryLength, const uint8_t* skipMask,
                                 const RecalEventCells& cells, const int32_t* cycleKeys, const int32_t* contextKeys,
                                 const double* errors, int32_t maxQuality) {
    uint64_t counted = 0;
    double errorSum = 0;
    // Held in registers: the compiler cannot tell that the cell stores leave
    // them alone.
    RecalEntry* const qualityCells = cells.quality;
    RecalEntry* const contextCells = cells.context;
    RecalEntry* const cycleCells = cells.cycle;
    const int32_t contextWidth = cells.contextWidth, cycleWidth = cells.cycleWidth;
    for (int32_t i = 0; i < queryLength; ++i) {
        if (skipMask[i]) continue;
        ++counted;
        const int32_t q = qualities[i];
        const double fraction = errors ? errors[i] : 0.0;
        errorSum += fraction;
        // Comes after counted and errorSum were raised: a quality above maxQuality has no row in
        // the finer tables but still counts for the read group.
        if (q > maxQuality) continue;
        const uint64_t fixedPoint = errors ? errorsFixedPoint(fraction) : 0;
        // Rows are by quality: with 17 context columns, quality 30 and key 5 give cell 30 * 17 + 5
        // = 515.
        RecalEntry* touched[3] = {qualityCells + q, contextCells + (q * contextWidth + contextKeys[i]),
                                  cycleCells + (q * cycleWidth + cycleKeys[i])};
        for (RecalEntry* cell : touched) {
            cell->observations += 1;
            cell->errors += fixedPoint;
        }
    }
    cells.readGroup->observations += counted;
    // Rounded once per read, as the read's sum.
    if (errors) cells.readGroup->errors += errorsFixedPoint(errorSum);
}

namespace {

// Observations of one event without errors. An indel event's quality is
// mostly one value for the whole read: a run of it adds to its cell once, so
// that the cell's store does not wait for its own previous one base after
// base (counts are integers: the order of the sums does not matter).
struct ObservationAdder {
    RecalEntry* qualityCells;
    RecalEntry* contextCells;
    RecalEntry* cycleCells;
    int32_t contextWidth, cycleWidth, maxQuality;
    // Null until the first base is added; afterwards the cell to which run still has to be added.
    RecalEntry* qualityCell = nullptr;
    uint64_t run = 0;

    explicit ObservationAdder(const RecalEventCells& cells, int32_t maxQuality)
        : qualityCells(cells.quality), contextCells(cells.context), cycleCells(cells.cycle),
          contextWidth(cells.contextWidth), cycleWidth(cells.cycleWidth), maxQuality(maxQuality) {}
    void add(int32_t q, int32_t contextKey, int32_t cycleKey) {
        // Leaves a pending run as it is, so a base that is passed over does not split it.
        if (q > maxQuality) return;
        // Qualities 45, 45, 45, 40 add 3 to the cell of 45 when the 40 arrives; finish then adds 1
        // to the cell of 40.
        if (qualityCells + q != qualityCell) {
            if (qualityCell) qualityCell->observations += run;
            qualityCell = qualityCells + q;
            run = 0;
        }
        ++run;
        contextCells[q * contextWidth + contextKey].observations += 1;
        cycleCells[q * cycleWidth + cycleKey].observations += 1;
    }
    // Must follow the last add, or the final run is lost.
    void finish() {
        if (qualityCell) qualityCell->observations += run;
    }
};

}  // namespace

// Does the work of two addEventCounts calls without errors in one pass, which is possible because
// both indel events use the same mask, cycle keys and context keys.
void RecalCounts::addIndelObservations(const uint8_t* insertionQualities, const uint8_t* deletionQualities,
                                       int32_t queryLength, const uint8_t* skipMask, const RecalEventCells& insertion,
                                       const RecalEventCells& deletion, const int32_t* cycleKeys,
                                       const int32_t* contextKeys, int32_t maxQuality) {
    ObservationAdder insertions(insertion, maxQuality), deletions(deletion, maxQuality);
    uint64_t counted = 0;
    for (int32_t i = 0; i < queryLength; ++i) {
        if (skipMask[i]) continue;
        ++counted;
        insertions.add(insertionQualities[i], contextKeys[i], cycleKeys[i]);
        deletions.add(deletionQualities[i], contextKeys[i], cycleKeys[i]);
    }
    insertions.finish();
    deletions.finish();
    insertion.readGroup->observations += counted;
    deletion.readGroup->observations += counted;
}

namespace {

struct ErrorFlagWalk {
    int32_t firstAligned = -1;  // read position of the first M or I element
    int32_t alignedEnd = 0;     // read position after the last one
    // Whether an event has any flag in this read. countRead uses it to do without the error model
    // and to pass a null error array.
    bool flagged[RECAL_EVENT_COUNT] = {false, false, false};
};

// Error flags, with the strand rules for where an insertion or deletion is
// charged: next to it on the side sequenced first.
ErrorFlagWalk markErrorFlags(const int32_t* kinds, const int32_t* lengths, int32_t count, const char* reference,
                             int64_t windowLength, int64_t alignStartOffset, const char* bases, int32_t queryLength,
                             bool reverse, int32_t* const* flags) {
    const uint32_t* codes = recal_static_tables().baseIndex.data();
    ErrorFlagWalk walk;
    int32_t& firstAligned = walk.firstAligned;
    int32_t& alignedEnd = walk.alignedEnd;
    bool* flagged = walk.flagged;
    int32_t readPosition = 0;
    int64_t referencePosition = 0;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t length = lengths[j];
        switch (kinds[j]) {
        case ELEMENT_MATCH:
            if (firstAligned < 0) firstAligned = readPosition;
            for (int32_t i = 0; i < length && readPosition + i < queryLength; ++i) {
                const uint32_t readCode = codes[static_cast<uint8_t>(bases[readPosition + i])];
                const int64_t referenceCode =
                    referenceCodeAt(reference, windowLength, alignStartOffset + referencePosition + i, codes);
                if (int64_t(readCode) != referenceCode) {
                    flags[EVENT_SUBSTITUTION][readPosition + i] = 1;
                    flagged[EVENT_SUBSTITUTION] = true;
                }
            }
            readPosition += length;
            referencePosition += length;
            alignedEnd = readPosition;
            break;
        case ELEMENT_INSERTION:
            if (firstAligned < 0) firstAligned = readPosition;
            // In 10M3I10M the forward strand flags base 9, in front of the insertion. An insertion
            // at the very start has no such base and stays without a flag.
            if (!reverse && readPosition - 1 >= 0 && readPosition - 1 < queryLength) {
                flags[EVENT_INSERTION][readPosition - 1] = 1;
                flagged[EVENT_INSERTION] = true;
            }
            readPosition += length;
            // On the reverse strand the base behind the insertion is flagged, 13 in the same
            // example, so readPosition has to move on first.
            if (reverse && readPosition < queryLength) {
                flags[EVENT_INSERTION][readPosition] = 1;
                flagged[EVENT_INSERTION] = true;
            }
            alignedEnd = readPosition;
            break;
        case ELEMENT_DELETION: {
            // In 10M2D10M a forward read flags base 9 and a reverse read base 10. A deletion that
            // is the first element is not charged, but still moves the reference position.
            const int32_t at = reverse ? readPosition : readPosition - 1;
            if (j > 0 && at >= 0 && at < queryLength) {
                flags[EVENT_DELETION][at] = 1;
                flagged[EVENT_DELETION] = true;
            }
            referencePosition += length;
            break;
        }
        case ELEMENT_SOFT_CLIP:
            readPosition += length;
            break;
        default:
            fprintf(stderr, "Error: unrecognized CIGAR operator1 %d\n", kinds[j]);
            break;
        }
    }
    // Without an aligned element the stretch becomes 0 to 0, which planBaq sees as empty.
    if (firstAligned < 0) firstAligned = 0;
    return walk;
}

}  // namespace

// Counts one prepared read for all three events. The refusals come before the first cell is
// touched, so a false result leaves no partial counts. skipMask arrives holding the known sites
// and is extended here.
bool RecalCounts::countRead(const char* reference, uint8_t* skipMask, int32_t windowLength, const int32_t* kinds,
                            const int32_t* lengths, int32_t count, const PreparedRead& prepared, bool excluded,
                            bool reverse, bool secondOfPair, int32_t queryLength, const char* bases,
                            const uint8_t* qualities, const char* insertionQualities, const char* deletionQualities,
                            int32_t tableIndex, int32_t platformIndex) {
    if (platformIndex < 0 || queryLength <= 0) return false;
    reserveReadStorage(queryLength);
    int32_t* flags[RECAL_EVENT_COUNT] = {errorFlags[0].data(), errorFlags[1].data(), errorFlags[2].data()};
    for (int32_t* f : flags) std::fill(f, f + queryLength, 0);
    const int64_t alignStartOffset = prepared.alignStart - prepared.windowStart;

    const ErrorFlagWalk walk = markErrorFlags(kinds, lengths, count, reference, windowLength, alignStartOffset, bases,
                                              queryLength, reverse, flags);
    const bool* flagged = walk.flagged;

    const double* const* errors = nullptr;
    // A read that matches everywhere needs no model: its errors are zero.
    if (flagged[0] || flagged[1] || flagged[2]) {
        errors = computeFractionalErrors(queryLength, qualities, bases, reference, windowLength, kinds, lengths, count,
                                         int32_t(alignStartOffset), walk.firstAligned, walk.alignedEnd, excluded,
                                         prepared.tooClose);
        // Without error fractions the whole read is left out, observations included; counting
        // those alone would lower the error rate.
        if (!errors) return false;
    }

    RecalEntry* cells = ensureReadGroupCells(tableIndex);
    const size_t keyCount = size_t(queryLength);
    if (cycleKeyStorage.size() < keyCount) cycleKeyStorage.resize(keyCount);
    // Two halves, the first for mismatch keys and the second for indel keys, so that both stay
    // valid together. It has to grow before pointers into it are handed out.
    if (contextKeyStorage.size() < 2 * keyCount) contextKeyStorage.resize(2 * keyCount);
    // The column after the last valid cycle: with cycles -500 to 500 the valid keys are 0 to 1000
    // and this is 1001.
    const int32_t invalidCycleKey = maxCycle - minCycle + 1;
    const int32_t* substitutionCycleKeys = nullptr;
    try {
        substitutionCycleKeys =
            computeCycleKeys(bases, queryLength, platformIndex, secondOfPair, reverse, minCycle, maxCycle,
                             cycleKeyStorage.data(), invalidCycleKey, arguments.maximum_cycle_value,
                             readCycleSlots(reverse, secondOfPair));
    } catch (const std::invalid_argument& e) {
        // A run failure, not a bad argument: the caller ends the run with it.
        throw std::runtime_error(e.what());
    }
    int32_t leading = 0, middleCount = 0;
    findLowQualityEnds(qualities, queryLength, arguments.lowQualityEnd, leading, middleCount);
    const int32_t mismatchInvalid = int32_t(1) << (2 * arguments.mismatches_context_size);
    const int32_t indelInvalid = int32_t(1) << (2 * arguments.indels_context_size);
    const int32_t* mismatchContextKeys =
        computeContextKeys(queryLength, arguments.mismatches_context_size, mismatchInvalid, bases, leading,
                           middleCount, reverse, contextKeyStorage.data());
    const int32_t* indelContextKeys =
        computeContextKeys(queryLength, arguments.indels_context_size, indelInvalid, bases, leading, middleCount,
                           reverse, contextKeyStorage.data() + keyCount);

    const uint32_t* codes = recal_static_tables().baseIndex.data();
    // The base quality decides for all three events, so a base skipped here gives no insertion or
    // deletion observation either.
    for (int32_t i = 0; i < queryLength; ++i)
        skipMask[i] = skipMask[i] || qualities[i] < minInterestingQuality ||
                      codes[static_cast<uint8_t>(bases[i])] == NON_BASE_CODE;

    const uint8_t* eventQualities[RECAL_EVENT_COUNT] = {qualities,
                                                        reinterpret_cast<const uint8_t*>(insertionQualities),
                                                        reinterpret_cast<const uint8_t*>(deletionQualities)};
    addEventCounts(qualities, queryLength, skipMask, eventCells(cells, EVENT_SUBSTITUTION), substitutionCycleKeys,
                   mismatchContextKeys, flagged[EVENT_SUBSTITUTION] ? errors[EVENT_SUBSTITUTION] : nullptr,
                   arguments.maxQuality);
    // The usual case of a read without indel errors takes the combined pass.
    if (!flagged[EVENT_INSERTION] && !flagged[EVENT_DELETION]) {
        addIndelObservations(eventQualities[EVENT_INSERTION], eventQualities[EVENT_DELETION], queryLength, skipMask,
                             eventCells(cells, EVENT_INSERTION), eventCells(cells, EVENT_DELETION),
                             cycleKeyStorage.data(), indelContextKeys, arguments.maxQuality);
        return true;
    }
    for (int event = EVENT_INSERTION; event <= EVENT_DELETION; ++event)
        addEventCounts(eventQualities[event], queryLength, skipMask, eventCells(cells, event), cycleKeyStorage.data(),
                       indelContextKeys, flagged[event] ? errors[event] : nullptr, arguments.maxQuality);
    return true;
}

// Prepares one read for planning or counting; false means that it takes no part. The element
// pointers in out lead into elementKinds and elementLengths, which the next call overwrites.
// countReads calls it twice per read and relies on the same answer both times.
bool RecalCounts::stepRead(Read& read, int64_t lo, int64_t referenceOffset, const char* reference,
                           int64_t referenceLength, int32_t longestElementCount, int64_t contigLength,
                           const ReadGroupPair* pairs, size_t pairCount, StepRead& out) {
    const ReadGroup* group = read.read_group;
    if (!group || group->index < 0 || size_t(group->index) >= pairCount) return false;
    out.pair = pairs[group->index];
    if (out.pair.tableIndex < 0 || out.pair.platformIndex < 0) return false;
    if (!isCountable(read)) return false;
    // A soft clip at either end can come on top of the CIGAR's own operations, hence the two extra
    // places.
    const size_t room = size_t(std::max<int64_t>(longestElementCount, int64_t(read.n_cigar) + 2));
    if (elementKinds.size() < room) {
        elementKinds.resize(room);
        elementLengths.resize(room);
    }
    PreparedRead& prepared = out.prepared;
    const int32_t count = prepareRead(read, contigLength, elementKinds.data(), elementLengths.data(), prepared);
    if (count < 0) return false;
    const int32_t first = prepared.leadingSoftClip ? 1 : 0;
    const int32_t coreEnd = prepared.elementsBeforeTrailingClip;
    const int32_t leadingClipLength = first ? elementLengths[0] : 0;
    const int32_t trailingClipLength = coreEnd < count ? elementLengths[coreEnd] : 0;
    // Soft-clipped bases are not counted, so the query shrinks to the elements between the clips,
    // and kinds, lengths and count are narrowed to match.
    out.queryLength = prepared.queryLength - leadingClipLength - trailingClipLength;
    if (out.queryLength <= 0) return false;
    out.kinds = elementKinds.data() + first;
    out.lengths = elementLengths.data() + first;
    out.count = coreEnd - first;

    // The window must lie in the step's buffer; the step sized the buffer
    // for it, so a window outside means a caller's mistake, not a read's.
    const int64_t windowOffset = referenceOffset + (prepared.windowStart - lo);
    const int64_t windowLength = prepared.windowEnd - prepared.windowStart;
    // referenceOffset is where lo lies in the buffer: with lo = 1000 and a buffer starting at 990
    // it is 10, and a window from 995 starts at 5. A window outside yields a null reference, and
    // countReads then leaves the read uncounted.
    const bool inBuffer = windowOffset >= 0 && windowOffset + std::max<int64_t>(windowLength, 0) <= referenceLength;
    out.reference = inBuffer ? reference + windowOffset : nullptr;
    out.windowLength = int32_t(std::max<int64_t>(windowLength, 0));

    // Skips both the bases cut by the adaptor range and the leading soft clip, so that index 0 of
    // the bases and of each quality array is the first counted base.
    const int32_t offset = prepared.queryStart + leadingClipLength;
    const uint16_t flag = read.flag;
    out.excluded = (flag & MODEL_EXCLUDED_FLAGS) != 0;
    out.reverse = (flag & 0x10) != 0;
    out.secondOfPair = (flag & 0x1) && (flag & 0x80);
    // Decoding the bases may move the record's block, and the qualities
    // and tags with it: they are taken after it, one statement each.
    out.bases = read.getSeq() + offset;
    out.qualities = read.getQual() + offset;
    out.insertionQualities = read.getBIQual() + offset;
    out.deletionQualities = read.getBDQual() + offset;
    return true;
}

// Adds the read's aligned stretch to the batch and returns its job number, or -1 when it needs no
// model or cannot have one. The error flags it writes are scratch; countRead clears and fills them
// again.
int32_t RecalCounts::planBaq(const StepRead& read) {
    // countRead's way to computeFractionalErrors, without its counting.
    reserveReadStorage(read.queryLength);
    int32_t* flags[RECAL_EVENT_COUNT] = {errorFlags[0].data(), errorFlags[1].data(), errorFlags[2].data()};
    for (int32_t* f : flags) std::fill(f, f + read.queryLength, 0);
    const ErrorFlagWalk walk =
        markErrorFlags(read.kinds, read.lengths, read.count, read.reference, read.windowLength,
                       read.prepared.alignStart - read.prepared.windowStart, read.bases, read.queryLength,
                       read.reverse, flags);
    if (!walk.flagged[0] && !walk.flagged[1] && !walk.flagged[2]) return -1;
    const int32_t alignedLength = walk.alignedEnd - walk.firstAligned;
    // These reads get no job here; countRead still meets them and leaves the decision to
    // computeFractionalErrors.
    if (read.excluded || read.prepared.tooClose || alignedLength <= 0 || read.windowLength <= 0 ||
        modelRefuses(read.windowLength, alignedLength))
        return -1;
    // Leaves out read bases before the first and behind the last aligned or inserted element,
    // while the reference window is passed whole.
    return baqBatch.add(read.reference, read.windowLength, read.bases + walk.firstAligned, alignedLength,
                        read.qualities + walk.firstAligned);
}

void RecalCounts::countReads(int64_t lo, int64_t referenceOffset, const char* reference, int64_t referenceLength,
                             const SiteInterval* intervals, size_t intervalCount, const std::vector<Read*>& reads,
                             int32_t longestElementCount, int64_t contigLength, const ReadGroupPair* pairs,
                             size_t pairCount) {
    // Stretches of reads: their models first, all at once, so that reads of
    // one shape share vector lanes; then the reads are counted in order.
    constexpr size_t STRETCH = 512;
    // -1 stands for no planned job.
    plannedBaqJob = -1;
    for (size_t begin = 0; begin < reads.size(); begin += STRETCH) {
        const size_t end = std::min(reads.size(), begin + STRETCH);
        baqBatch.clear();
        // Job numbers belong to the batch just cleared, so each stretch starts with none.
        plannedBaqJobs.assign(end - begin, -1);
        StepRead step;
        for (size_t i = begin; i < end; ++i)
            if (stepRead(*reads[i], lo, referenceOffset, reference, referenceLength, longestElementCount,
                         contigLength, pairs, pairCount, step) &&
                step.reference)
                plannedBaqJobs[i - begin] = planBaq(step);
        // Runs between the two passes: every job of the stretch must have been added, and the
        // counting below needs the results.
        baqBatch.run(*this);
        for (size_t i = begin; i < end; ++i) {
            Read* read = reads[i];
            // Prepared anew, because the first pass left the shared element buffers holding its
            // last read.
            if (!stepRead(*read, lo, referenceOffset, reference, referenceLength, longestElementCount, contigLength,
                          pairs, pairCount, step))
                continue;
            // Has to run before countRead, which takes siteMask as its starting skip mask.
            markKnownSites(step.kinds, step.lengths, step.count, intervals, intervalCount, step.queryLength,
                           step.prepared.alignStart - lo, step.prepared.alignEnd - step.prepared.alignStart,
                           int64_t(read->pos) - lo, int64_t(read->end) - int64_t(read->pos));
            for (int32_t j = 0; j < step.count; ++j)
                if (!isKnownKind(step.kinds[j]))
                    fprintf(stderr, "Error: unrecognized CIGAR operator0 %d\n", step.kinds[j]);
            if (!step.reference) continue;
            // Tells the counting which planned model belongs to this read; countRead has no
            // parameter for it. It is reset afterwards, so that the number does not outlast its
            // read.
            plannedBaqJob = plannedBaqJobs[i - begin];
            countRead(step.reference, siteMask.data(), step.windowLength, step.kinds, step.lengths, step.count,
                      step.prepared, step.excluded, step.reverse, step.secondOfPair, step.queryLength, step.bases,
                      step.qualities, step.insertionQualities, step.deletionQualities, step.pair.tableIndex,
                      step.pair.platformIndex);
            plannedBaqJob = -1;
        }
    }
}

RecalStepCounter::RecalStepCounter(RecalCounts& counts, const std::vector<RecalCounts::ReadGroupPair>& pairs,
                                   const std::vector<VCFCache*>& knownSites)
    : counts_(counts), pairs_(pairs), knownSites_(knownSites) {}

void RecalStepCounter::beginPiece(const char* contig) {
    for (VCFCache* sites : knownSites_) sites->setContig(contig);
}

// Gathers the known sites around lo to hi as offsets from lo. The range is one position wider on
// either side, so an offset can be -1: with lo = 100, a record from 95 to 103 becomes -1 to 3.
// Sites from several sources may overlap, which does no harm, since the mask is merely set twice.
void RecalStepCounter::collectKnownSites(int64_t lo, int64_t hi) {
    intervals_.clear();
    const int64_t a = lo > 0 ? lo - 1 : 0;
    const int64_t b = hi + 1;
    // Limited to LOCUS_MAX before the conversion, which would otherwise cut off high bits.
    const uint32_t first = uint32_t(std::min<int64_t>(a, LOCUS_MAX));
    const uint32_t last = uint32_t(std::min<int64_t>(b, LOCUS_MAX));
    for (VCFCache* sites : knownSites_) {
        records_.clear();
        sites->advance(first, last);
        sites->fetch(first, last, records_);
        for (const VCFRecord* record : records_) {
            const int64_t start = record->pos, end = record->end;
            if (end <= a) continue;
            // Stopping here relies on the records coming in order of their start.
            if (start >= b) break;
            const int64_t clippedStart = std::max(start, a), clippedEnd = std::min(end, b);
            if (clippedEnd > clippedStart)
                intervals_.push_back({int32_t(clippedStart - lo), int32_t(clippedEnd - lo)});
        }
    }
}

Locus RecalStepCounter::countStep(ReadCache& cache, FastaReference& reference, const ShardPiece& piece,
                                  int64_t contigLength, Locus from, Locus to) {
    static ProfileStat* const fetchReadsStat = get_profile_stat("fetch_reads");
    {
        ScopedTimer timer(fetchReadsStat);
        reads_.clear();
        cache.getReads(from, to, STEP_EXCLUSION_MASK, reads_);
    }
    return countStepReads(reads_, reference, piece, contigLength, from, to);
}

// Filters the list in place, sizes one reference buffer for the remaining reads, and counts them.
// It returns to on every path, also when there is nothing to count.
Locus RecalStepCounter::countStepReads(ReadList& reads, FastaReference& reference, const ShardPiece& piece,
                                       int64_t contigLength, Locus from, Locus to) {
    static ProfileStat* const fetchReadsStat = get_profile_stat("fetch_reads");
    static ProfileStat* const fetchRefStat = get_profile_stat("fetch_ref");
    static ProfileStat* const fetchVcfStat = get_profile_stat("fetch_vcf");
    static ProfileStat* const updateStat = get_profile_stat("update");
    const Locus minStart = lowestStart(piece, from);

    // Both ranges start inverted, so that without a kept read hi stays at or below lo and the step
    // ends early.
    int64_t lo = to, hi = from, referenceLo = to, referenceHi = from;
    int32_t longestElementCount = 0;
    {
        ScopedTimer timer(fetchReadsStat);
        size_t kept = 0;
        for (Read* read : reads) {
            if (read->excludedBy(STEP_EXCLUSION_MASK)) continue;
            // A mapping quality of 255 means that it is not available in SAM. The test on the
            // start leaves out reads that overlap this step but begin before it.
            if (read->mapq == 0 || read->mapq == 255 || read->pos < minStart) continue;
            // Reads that counting cannot take must not widen the step's
            // reference range either.
            if (!RecalCounts::isCountable(*read)) continue;
            RecalCounts::PreparedRead prepared;
            const int32_t count = counts_.prepareRead(*read, contigLength, nullptr, nullptr, prepared);
            if (count < 0) continue;
            // Kept reads move to the front in their order; kept never overtakes the read being
            // looked at, so none is overwritten unseen.
            reads[kept++] = read;
            lo = std::min<int64_t>(lo, read->pos);
            hi = std::max<int64_t>(hi, read->end);
            referenceLo = std::min(referenceLo, prepared.windowStart);
            referenceHi = std::max(referenceHi, prepared.windowEnd);
            longestElementCount = std::max(longestElementCount, count);
        }
        reads.resize(kept);
    }
    if (hi <= lo) return to;

    // Model windows can be narrower than a read's span when the adaptor range cut it, so the
    // buffer is widened to cover both.
    referenceLo = std::min(referenceLo, lo);
    referenceHi = std::max(referenceHi, hi);
    const size_t bufferLength = size_t(referenceHi - referenceLo);
    if (referenceBuffer_.size() < bufferLength) referenceBuffer_.resize(bufferLength);
    // The fetch may copy fewer bases than asked for. The rest must then read as zero bytes, not as
    // the reference of an earlier step.
    std::fill(referenceBuffer_.begin(), referenceBuffer_.begin() + ptrdiff_t(bufferLength), '\0');
    {
        ScopedTimer timer(fetchRefStat);
        const int copied = reference.fetch(piece.contig, Locus(referenceLo), Locus(referenceHi), referenceBuffer_.data());
        if (copied < 1) return to;
        // A short fetch narrows the range searched for known sites; countReads still receives the
        // full buffer length.
        hi = std::min<int64_t>(hi, referenceLo + copied);
    }
    {
        ScopedTimer timer(fetchVcfStat);
        collectKnownSites(lo, hi);
    }
    {
        ScopedTimer timer(updateStat);
        counts_.countReads(lo, lo - referenceLo, referenceBuffer_.data(), int64_t(bufferLength), intervals_.data(),
                           intervals_.size(), reads, longestElementCount, contigLength, pairs_.data(),
                           pairs_.size());
    }
    reads.clear();
    return to;
}
