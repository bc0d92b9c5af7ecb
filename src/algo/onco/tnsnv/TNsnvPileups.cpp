// Stage 3 of a TNsnv step: the tumor and normal pileups of the positions
// that the screening left.
#include <algorithm>

#include "algo/onco/tnsnv/TNsnv.h"
#include "readdata/reads/CigarBlock.h"

namespace {
// A deletion across a candidate is no base: it takes part in the pileup
// listings and the gap count only.
constexpr double DELETION_ERROR = 1e-6;
// Matches DELETION_ERROR on the Phred scale, 10^(-60/10) = 1e-6; change the two together.
constexpr uint8_t DELETION_QUALITY = 60;
}  // namespace

// candidates2 ends with one extra entry, so it must not be empty here. Elements are appended in
// the order of reads, and nothing in this method clears the lists first.
void TNsnv::Engine::buildPileups() {
    const size_t positions = candidates2.size() - 1;
    // The lists only grow, so a step with fewer positions leaves unused ones at the end. Only the
    // tumor side is tested, so both vectors must keep the same size.
    if (tumorPileups.size() < positions) {
        tumorPileups.resize(positions);
        normalPileups.resize(positions);
        for (size_t i = 0; i < positions; ++i) {
            tumorPileups[i].reserve(PILEUP_ROOM);
            normalPileups[i].reserve(PILEUP_ROOM);
        }
    }
    for (Read* read : reads) {
        const Side side = sideOf(*read);
        if (side != NO_SIDE && touches(*read, prefix2)) addPileupElements(*read, side);
    }
}

// Each element keeps a pointer to read, which must therefore outlive the pileups.
void TNsnv::Engine::addPileupElements(Read& read, Side side) {
    const bool tumor = side == TUMOR_SIDE;
    Locus start = std::max(read.pos, winFrom), stop = std::min(read.end, winTo);
    clip_short_fragment(read, start, stop);
    if (start >= stop) return;
    bool noisy = false;
    bool withContext = false;
    if (tumor) {
        noisy = is_noisy_read(read, {param.max_read_clip_frac, param.noisy_mismatch_qual_sum}, refBases.data(),
                              refStart, Locus(refBases.size()));
        withContext = has_indel(read);
        if (withContext) {
            // The context is taken over the read's own range, not the window's: an indel just
            // outside the window can still lie within reach of a candidate inside it.
            Locus readStart = read.pos, readStop = read.end;
            clip_short_fragment(read, readStart, readStop);
            collect_indel_context(read, readStart, readStop, indelContext);
        }
    }
    uint32_t common = (read.flag & 0x10) ? PileupElement::REVERSE : PileupElement::FORWARD;
    if (tumor) common |= PileupElement::TUMOR;
    if (read.mapq > 0) common |= PileupElement::MAPPED;
    // noisy is computed for tumor reads only, so every normal read gets this flag.
    if (!noisy) common |= PileupElement::NOT_NOISY;
    std::vector<std::vector<PileupElement>>& pileups = tumor ? tumorPileups : normalPileups;
    const char* bases = read.getSeq();
    const uint8_t* quals = read.getQual();
    CigarBlock block;
    read.initBlocks(&block, start, stop, CIGAR_CLASS_MATCH | CIGAR_CLASS_DELETION);
    while (read.nextBlock(&block)) {
        if (block.ref_start >= block.ref_end) continue;
        // prefix2 turns a reference range into a range of candidate indices. With winFrom 100 and
        // candidates at 103 and 107, a block over [102, 106) gives a = 0 and b = 1, so only 103 is
        // visited.
        const int32_t a = prefix2[block.ref_start - winFrom], b = prefix2[block.ref_end - winFrom];
        const bool deletion = block.op_class == CIGAR_CLASS_DELETION;
        for (int32_t c = a; c < b; ++c) {
            const Locus p = candidates2[size_t(c)];
            PileupElement element;
            element.read = &read;
            if (deletion) {
                element.flags = common;
                element.error = DELETION_ERROR;
                // A filler, not a base index; the absent BASE flag is what tells.
                element.base = 0;
                element.quality = DELETION_QUALITY;
            } else {
                const int32_t offset = block.read_start + int32_t(p - block.ref_start);
                // Offsets rise with c, so no later candidate of this block can have a stored base
                // either.
                if (offset >= read.len) break;
                const uint8_t base = tables.baseIndex[uint8_t(bases[offset])];
                if (base > 3) continue;
                const uint8_t q = quals[offset];
                element.flags = common | PileupElement::BASE;
                // A base of low quality stays in the pileup and merely lacks this flag.
                if (q >= param.min_base_qual) element.flags |= PileupElement::BASE_QUALITY;
                // indelContext is shared between reads and may still hold an earlier read's marks,
                // hence the test.
                if (withContext) {
                    if (indelContext[size_t(offset)] == NEAR_DELETION) element.flags |= PileupElement::NEAR_DELETION;
                    if (indelContext[size_t(offset)] == NEAR_INSERTION)
                        element.flags |= PileupElement::NEAR_INSERTION;
                }
                element.error = tables.qualErrorProb[q];
                element.base = base;
                element.quality = q;
            }
            pileups[size_t(c)].push_back(element);
        }
    }
}
