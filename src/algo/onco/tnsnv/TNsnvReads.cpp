/*
 * Judges single reads for the caller: the reference range in which their bases count, the read
 * offsets near an indel, and whether a read is too damaged to use. The CIGAR is walked directly
 * for indels and clipping, and through match blocks for mismatches. The functions share no state;
 * results come back through return values or the caller's arguments.
 */
#include "algo/onco/tnsnv/TNsnvReads.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "readdata/bam/BamRecord.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/CigarBlock.h"
#include "readdata/reads/Read.h"

namespace {
constexpr int CONTEXT_REACH = 5;  // read bases on each side of an indel
}  // namespace

// Applies only to paired reads with both mates mapped (flag bits 0x1, 0x4, 0x8) on opposite
// strands. The range can come out empty, with start at or past end, so callers must test it.
void clip_short_fragment(const Read& read, Locus& start, Locus& end) {
    const int64_t t = read.isize;
    const bool reverse = read.flag & 0x10, mateReverse = read.flag & 0x20;
    // A signed test: every reverse-mate template length qualifies, so a
    // reverse read that starts before its mate is cut at the mate's start.
    if (t == 0 || t > 100 || (read.flag & 0xD) != 0x1 || reverse == mateReverse) return;
    if (reverse) {
        if (int64_t(read.end) > int64_t(read.mpos) + 1) start = std::max(start, read.mpos);
    } else if (int64_t(read.pos) <= int64_t(read.mpos) + t) {
        // A forward read at 1000 with template length 50 ends at 1051 at the latest. The 64-bit
        // sum cannot overflow a Locus before the minimum is taken.
        end = Locus(std::min<int64_t>(end, int64_t(read.pos) + std::abs(t) + 1));
    }
}

bool has_indel(const Read& read) {
    for (uint32_t i = 0; i < read.n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        if (op == BAM_CINS || op == BAM_CDEL) return true;
    }
    return false;
}

void collect_indel_context(const Read& read, Locus start, Locus end, std::vector<uint8_t>& context) {
    const int64_t length = std::max(read.len, 0);
    context.assign(size_t(length), NO_INDEL_NEARBY);
    // The read offset moves only with the operations that hold read bases:
    // a deletion, a skip or a clip of the reference leaves it where it is.
    int64_t offset = 0;
    // Starts at the read's first aligned base even when start lies later, so that offset and
    // refPos stay in step.
    int64_t refPos = read.pos;
    for (uint32_t i = 0; i < read.n_cigar; ++i) {
        const uint32_t op = bam_cigar_op(read.cigar[i]);
        const int64_t opLength = bam_cigar_oplen(read.cigar[i]);
        uint8_t mark = NO_INDEL_NEARBY;
        // An insertion sits before refPos, a deletion starts at it.
        if (op == BAM_CINS && refPos >= start && refPos <= end) mark = NEAR_INSERTION;
        if (op == BAM_CDEL && refPos >= start && refPos < end) mark = NEAR_DELETION;
        if (mark != NO_INDEL_NEARBY) {
            // The reach is counted from the offset where the indel begins, whatever its length: an
            // indel at offset 20 marks 15 to 25, cut to the read's ends.
            const int64_t first = std::max<int64_t>(0, offset - CONTEXT_REACH);
            const int64_t last = std::min(length, offset + CONTEXT_REACH + 1);
            for (int64_t o = first; o < last; ++o)
                if (context[size_t(o)] == NO_INDEL_NEARBY) context[size_t(o)] = mark;
        }
        // Both counters move only after the marking, which needs the position before the
        // operation.
        if (bam_cigar_consumes_query(op)) offset += opLength;
        if (bam_cigar_consumes_ref(op)) refPos += opLength;
    }
}

namespace {
// The cast requires a read that really is a BAMRead. The type byte is checked first, so an XT tag
// of another type does not count.
bool marked_xt_m(const Read& read) {
    const uint8_t* type = bam_aux_find(&static_cast<const BAMRead&>(read).record, "XT");
    return type && *type == 'A' && bam_aux_to_char(type) == 'M';
}

// Every operation adds to the total, deletions and hard clips included, but only soft clips count
// as clipped. 30S70M gives 0.3 and reaches a limit of 0.3; an empty CIGAR is never mostly clipped.
bool mostly_clipped(const Read& read, float maxClipFraction) {
    int64_t clipped = 0, total = 0;
    for (uint32_t i = 0; i < read.n_cigar; ++i) {
        const int64_t opLength = bam_cigar_oplen(read.cigar[i]);
        total += opLength;
        if (bam_cigar_op(read.cigar[i]) == BAM_CSOFT_CLIP) clipped += opLength;
    }
    return total > 0 && float(clipped) / float(total) >= maxClipFraction;
}

// Limiting the blocks to the reference range keeps the index into refBases within bounds.
// Characters are compared exactly, so an N against a base adds its quality too.
int64_t mismatch_quality_sum(Read& read, const char* refBases, Locus refStart, Locus refLength) {
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    int64_t sum = 0;
    CigarBlock block;
    read.initBlocks(&block, refStart, refStart + refLength, CIGAR_CLASS_MATCH);
    while (read.nextBlock(&block)) {
        const int32_t last = std::min(block.read_start + int32_t(block.ref_end - block.ref_start), read.len);
        for (int32_t offset = block.read_start; offset < last; ++offset) {
            const Locus p = block.ref_start + Locus(offset - block.read_start);
            if (bases[offset] != refBases[p - refStart]) sum += quals[offset];
        }
    }
    return sum;
}
}  // namespace

// The cheap tests come first, and the bases are read only once the read is known to have some. A
// sum equal to the limit still passes: with 100, noise starts at 101.
bool is_noisy_read(Read& read, const NoisyReadLimits& limits, const char* refBases, Locus refStart,
                   Locus refLength) {
    if (marked_xt_m(read)) return true;
    if (read.len <= 0) return true;
    if (mostly_clipped(read, limits.maxClipFraction)) return true;
    return mismatch_quality_sum(read, refBases, refStart, refLength) > limits.maxMismatchQualSum;
}

// Positions are printed 1-based, and flag bits above 0xFF are dropped.
void print_read(FILE* out, Read& read, const char* contig) {
    fprintf(out, "%s\t%d\t%s\t%d\t", read.name, read.flag & 0xFF, contig, int(read.pos + 1));
    fprintf(out, "%d\t%s\t", read.mapq, read.getCigarString().c_str());
    fprintf(out, "%s\t%d\t%d\t", contig, int(read.mpos + 1), read.isize);
    const int32_t length = std::max(read.len, 0);
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    fwrite(bases, 1, size_t(length), out);
    fputc('\t', out);
    // Phred+33 text, as in SAM: quality 30 prints as '?'.
    for (int32_t i = 0; i < length; ++i) fputc(quals[i] + 33, out);
    fputc('\n', out);
}
