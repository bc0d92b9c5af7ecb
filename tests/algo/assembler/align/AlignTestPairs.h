/*
 * Reads windows of sequences from a text file and brings CIGARs into a common form, so that
 * alignments which differ only in notation can be compared by their elements or their score. The
 * functions share no state; what links them is the offset, the 0-based reference index at which a
 * CIGAR begins. Turning end gaps into clips can move that offset, so the updated value has to go
 * with the new CIGAR into the indel shifting and the scoring, which take it by value.
 */
#pragma once
// The real pairs of tests/data/sw_pairs.txt and what the peer checks do
// with CIGARs: the SOFTCLIP form, indels moved to their leftmost place, and
// the score of a CIGAR under our scoring.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/align/Cigar.h"
#include "algo/assembler/align/SmithWaterman.h"
#include "support/TestSupport.h"

// The position is 1-based while a window's start is 0-based, so the two cannot be compared without
// taking one off.
struct TruthRecord {
    int pos;  // 1-based
    std::string ref, alt, genotype;
};

struct PairWindow {
    std::string region;
    int start = 0;  // 0-based
    std::string reference;
    std::vector<std::string> haplotypes;
    std::vector<TruthRecord> truth;
    std::vector<std::string> reads;
};

// Each "window" line opens a record that the following lines fill, so it must come before them.
// Blank lines and unknown kinds are skipped, and a file that cannot be opened gives an empty
// result.
inline std::vector<PairWindow> readPairWindows(const std::string& path) {
    std::vector<PairWindow> windows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "window") {
            windows.emplace_back();
            fields >> windows.back().region >> windows.back().start >> windows.back().reference;
        } else if (kind == "haplotype") {
            std::string number, bases;
            fields >> number >> bases;
            windows.back().haplotypes.push_back(bases);
        } else if (kind == "truth") {
            TruthRecord t;
            fields >> t.pos >> t.ref >> t.alt >> t.genotype;
            windows.back().truth.push_back(t);
        } else if (kind == "read") {
            std::string bases;
            fields >> bases;
            windows.back().reads.push_back(bases);
        }
    }
    return windows;
}

// End gaps of a semi-global CIGAR in our SOFTCLIP form: read bases outside
// the core become S, reference bases outside it leave the CIGAR (leading
// ones move the offset); read bases not in the CIGAR at all are clipped.
inline Cigar toSoftclipForm(const Cigar& in, int, int& offset) {
    // For example, 2D3I10M1I4D at offset 5 becomes 3S10M1S at offset 7. A CIGAR made only of gaps
    // is used up by the first loop.
    size_t first = 0, last = in.size();
    Cigar out;
    while (first < last && (in[first].op == CigarOperator::D || in[first].op == CigarOperator::I ||
                            in[first].op == CigarOperator::S)) {
        if (in[first].op == CigarOperator::D)
            offset += in[first].length;
        else
            out.appendMerged(in[first].length, CigarOperator::S);
        ++first;
    }
    // Summed first and appended after the core, since the elements are met from the end backwards.
    int trailingClip = 0;
    while (last > first && (in[last - 1].op == CigarOperator::D || in[last - 1].op == CigarOperator::I)) {
        if (in[last - 1].op == CigarOperator::I) trailingClip += in[last - 1].length;
        --last;
    }
    for (size_t k = first; k < last; ++k) out.appendMerged(in[k].length, in[k].op);
    if (trailingClip) out.appendMerged(trailingClip, CigarOperator::S);
    return out;
}

// Every indel that follows an M moved left while the bases allow it.
inline Cigar leftmostIndels(Cigar cigar, const std::string& ref, int offset, const std::string& alt) {
    // A move can bring an indel next to another one or change the M before it, so passes repeat
    // until one changes nothing.
    for (bool moved = true; moved;) {
        moved = false;
        Cigar next;
        int refPos = offset, altPos = 0;
        for (size_t k = 0; k < cigar.size(); ++k) {
            CigarElement e = cigar[k];
            const bool insertion = e.op == CigarOperator::I, deletion = e.op == CigarOperator::D;
            if ((insertion || deletion) && !next.empty() && next.back().op == CigarOperator::M) {
                const std::string& seq = insertion ? alt : ref;
                const int end = (insertion ? altPos : refPos) + e.length;
                int shift = 0;
                // Moving left by one keeps the aligned sequences the same when the indel's last
                // base equals the base just before it. With reference GATATC and 3M2D1M at offset
                // 0, T and A match, G does not, so the shift is 2 and the result is 1M2D3M.
                while (shift < next.back().length && end - 1 - e.length - shift >= 0 &&
                       seq[end - 1 - shift] == seq[end - 1 - e.length - shift])
                    ++shift;
                if (shift > 0) {
                    moved = true;
                    next.back().length -= shift;
                    // An M used up by the shift is dropped, so the indel lands directly behind
                    // whatever stood before it.
                    if (next.back().length == 0) {
                        Cigar trimmed;
                        for (size_t t = 0; t + 1 < next.size(); ++t) trimmed.push_back(next[t]);
                        next = trimmed;
                    }
                    next.appendMerged(e.length, e.op);
                    next.appendMerged(shift, CigarOperator::M);
                    // The shifted M bases were already counted when their element was passed; only
                    // the indel's own length is still to be added.
                    refPos += deletion ? e.length : 0;
                    altPos += insertion ? e.length : 0;
                    continue;
                }
            }
            next.appendMerged(e.length, e.op);
            if (e.op->consumesReferenceBases) refPos += e.length;
            if (e.op->consumesReadBases) altPos += e.length;
        }
        cigar = next;
    }
    return cigar;
}

// All values of p are added, so penalties must be negative. The first gap base costs gapOpen and
// each further one gapExtend: a gap of 3 adds gapOpen + 2 * gapExtend.
inline int cigarScore(const Cigar& cigar, const std::string& ref, int offset, const std::string& alt,
                      const SWParameters& p) {
    int score = 0, refPos = offset, altPos = 0;
    for (const CigarElement& e : cigar) {
        if (e.op == CigarOperator::M) {
            for (int k = 0; k < e.length; ++k) score += ref[refPos + k] == alt[altPos + k] ? p.match : p.mismatch;
        } else if (e.op == CigarOperator::I || e.op == CigarOperator::D) {
            score += p.gapOpen + (e.length - 1) * p.gapExtend;
        }
        // Runs for unscored operators too: a leading S adds nothing to the score but must move
        // altPos past the clipped bases.
        if (e.op->consumesReferenceBases) refPos += e.length;
        if (e.op->consumesReadBases) altPos += e.length;
    }
    return score;
}
