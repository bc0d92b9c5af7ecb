/*
 * Composes, cuts and normalises CIGARs. combine projects a read's alignment to a haplotype onto
 * the reference: locateOnHaplotype finds the starting element, combineStep consumes both CIGARs in
 * lockstep, and appendReadOverhang takes what hangs past the haplotype. trimCigar keeps a range of
 * read-side positions, and leftAlignCigarSequentially cuts a CIGAR behind its indels and lets
 * leftAlignIndel slide them one at a time.
 */
#include "algo/assembler/align/CigarUtils.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "algo/assembler/align/SWPairwiseAlignmentPrefix.h"

// A deletion before any other element only means that the alignment begins further along the
// reference: 3D then 5M gives 5M with refStart raised by 3.
void CigarUtils::addCigarElement(Cigar& out, const CigarElement& e, int& refStart) {
    if (out.empty() && e.op == CigarOperator::D) {
        refStart += e.length;
        return;
    }
    out.appendMerged(e.length, e.op);
}

namespace {
// Where hapOffset falls on hapCigar: the element holding it, what is left
// of that element from there, and the reference-side position.
struct HaplotypeCursor {
    size_t element;
    int left;
    int refPos;
};

// For 5M2D5M and offset 6 the second M is the hit: refPos has reached 12 and hapPos 10, so 4 bases
// are left and refPos goes back to 8. Inside an insertion refPos is not taken back, since those
// bases use no reference. False means that hapOffset lies at or past the haplotype's end.
bool locateOnHaplotype(const Cigar& hapCigar, int hapOffset, HaplotypeCursor& cursor) {
    int refPos = 0, hapPos = 0;
    for (size_t k = 0; k < hapCigar.size(); ++k) {
        const CigarElement& e = hapCigar[k];
        if (e.op->consumesReferenceBases) refPos += e.length;
        if (!e.op->consumesReadBases) continue;
        hapPos += e.length;
        if (hapPos > hapOffset) {
            const int r = hapPos - hapOffset;
            if (e.op->consumesReferenceBases) refPos -= r;
            cursor = {k, r, refPos};
            return true;
        }
    }
    return false;
}

bool isInsertionLike(const CigarOperator* op) { return op == CigarOperator::I || op == CigarOperator::S; }

// One step of the read element against the haplotype element.
void combineStep(const CigarOperator* readOp, int& readLeft, const CigarOperator* hapOp, int& hapLeft, Cigar& out,
                 int& result) {
    // Each step brings at least one of the two remainders to zero, which is what keeps the loop in
    // combine advancing.
    const int both = std::min(readLeft, hapLeft);
    if (isMatchingOperator(readOp)) {
        if (isMatchingOperator(hapOp)) {
            CigarUtils::addCigarElement(out, {both, CigarOperator::M}, result);
            readLeft -= both;
            hapLeft -= both;
        } else if (isInsertionLike(hapOp)) {
            // Read bases matched to bases the haplotype inserted have no reference counterpart, so
            // they count as inserted.
            CigarUtils::addCigarElement(out, {both, CigarOperator::I}, result);
            readLeft -= both;
            hapLeft -= both;
        } else if (hapOp == CigarOperator::D) {
            CigarUtils::addCigarElement(out, {hapLeft, CigarOperator::D}, result);
            hapLeft = 0;
        } else {
            hapLeft = 0;
        }
    } else if (isInsertionLike(readOp)) {
        CigarUtils::addCigarElement(out, {readLeft, readOp}, result);
        readLeft = 0;
    } else if (readOp == CigarOperator::D) {
        if (isMatchingOperator(hapOp)) {
            CigarUtils::addCigarElement(out, {both, CigarOperator::D}, result);
            readLeft -= both;
            hapLeft -= both;
        } else if (isInsertionLike(hapOp)) {
            // The read lacks bases that only the haplotype has; the two cancel and nothing is
            // written.
            readLeft -= both;
            hapLeft -= both;
        } else if (hapOp == CigarOperator::D) {
            // Only the haplotype's deletion is written. The read's own stays pending for the next
            // haplotype element, and on matched bases the two merge into one longer deletion.
            CigarUtils::addCigarElement(out, {hapLeft, CigarOperator::D}, result);
            hapLeft = 0;
        } else {
            hapLeft = 0;
        }
    } else {
        readLeft = 0;
    }
}

// The haplotype ran out while the read has bases left: only insertions and
// soft clips may hang past its end.
void appendReadOverhang(const Cigar& readCigar, size_t element, int left, Cigar& out) {
    for (; element < readCigar.size(); ++element) {
        if (left <= 0) return;
        const CigarOperator* o1 = readCigar[element].op;
        // Callers guarantee this; a violation is a fault of the caller's code,
        // checked in every build, not only where assert() is compiled in.
        if (!(o1 == CigarOperator::I || o1 == CigarOperator::S)) {
            fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__,
                    "o1 == CigarOperator::I || o1 == CigarOperator::S");
            abort();
        }
        // The first element contributes only its unread rest, later ones their whole length.
        out.appendMerged(left, o1);
        if (element + 1 < readCigar.size()) left = readCigar[element + 1].length;
    }
}
}  // namespace

int CigarUtils::combine(const Cigar& readCigar, const Cigar& hapCigar, Cigar& out, int hapOffset) {
    HaplotypeCursor hap{};
    if (!locateOnHaplotype(hapCigar, hapOffset, hap)) {
        out = readCigar;
        // Past the haplotype's end the offset is carried on one to one: for 5M2D5M and offset 12,
        // 12 - 10 + 12 gives 14, two past the reference length of 12.
        return hapOffset - int(getReadLength(hapCigar)) + int(hapCigar.getReferenceLength());
    }
    // A 4M read at offset 3 of 5M2D5M gives 2M2D2M and returns 3. This path appends to out without
    // clearing it, so out has to come in empty.
    int result = hap.refPos;
    if (readCigar.empty()) return result;
    size_t readElement = 0;
    int readLeft = readCigar[0].length;
    for (;;) {
        combineStep(readCigar[readElement].op, readLeft, hapCigar[hap.element].op, hap.left, out, result);
        // The read advances first: when both elements run out together at the haplotype's end, the
        // overhang then starts with the read's next element at full length.
        if (readLeft == 0) {
            if (readElement + 1 == readCigar.size()) return result;
            readLeft = readCigar[++readElement].length;
        }
        if (hap.left == 0) {
            if (hap.element + 1 == hapCigar.size()) break;
            hap.left = hapCigar[++hap.element].length;
        }
    }
    appendReadOverhang(readCigar, readElement, readLeft, out);
    return result;
}

namespace {
// Whether the walk of trimCigar would meet N, H or P before it stops.
bool meetsUnsupportedOperator(const Cigar& cigar, int end) {
    int pos = 0;
    for (const CigarElement& e : cigar) {
        if (pos > end && e.op != CigarOperator::D) return false;
        if (e.op == CigarOperator::D) continue;
        if (!isMatchingOperator(e.op) && !isInsertionLike(e.op)) return true;
        pos += e.length;
    }
    return false;
}
}  // namespace

// Rewrites cigar in place: an element is emitted only after a later one was
// read, so the write position never passes the read position, and the
// haplotype CIGAR allocates nothing here.
void trimCigar(Cigar& cigar, int start, int end) {
    // Checked before the first write, so that a throw leaves cigar as it was.
    if (meetsUnsupportedOperator(cigar, end)) throw std::runtime_error("Unsupported cigar operator in trimCigar");
    const size_t count = cigar.size();
    size_t written = 0;
    const CigarOperator* pendingOp = nullptr;
    int pendingLength = 0, pos = 0;
    for (size_t k = 0; k < count; ++k) {
        const CigarElement e = cigar[k];
        // Deletions use no read positions, so those directly behind end are still kept; the first
        // other element there stops the walk.
        if (pos > end && e.op != CigarOperator::D) break;
        if (e.op == CigarOperator::D) {
            if (pos < start || e.length == 0) continue;
            if (pendingOp && pendingOp != CigarOperator::D) {
                cigar[written++] = {pendingLength, pendingOp};
                pendingLength = 0;
            }
            pendingOp = CigarOperator::D;
            pendingLength += e.length;
            continue;
        }
        // Both ends are inclusive. With start 10 and end 19, 12M3D18M becomes 2M3D8M: 11 - 10 + 1
        // is 2 and 19 - 12 + 1 is 8.
        const int overlap = std::min(pos + e.length - 1, end) - std::max(pos, start) + 1;
        pos += e.length;
        if (overlap <= 0) continue;
        if (pendingOp && pendingOp != e.op) {
            cigar[written++] = {pendingLength, pendingOp};
            pendingLength = 0;
        }
        pendingOp = e.op;
        pendingLength += overlap;
    }
    if (pendingLength > 0) cigar[written++] = {pendingLength, pendingOp};
    cigar.resize(written);
}

// Counts how many places an indel ending just before indelEnd can move left without changing the
// sequence. In GCACA with the last CA as the indel, A equals A and C equals C, then A meets G, so
// the result is 2. With maxShift set to the bases before the indel, no read goes below the
// sequence's start.
int CigarUtils::countIndelLeftShifts(const char* indelEnd, int indelLength, int maxShift) {
    int shift = 0;
    while (shift < maxShift && indelEnd[-1 - shift] == indelEnd[-1 - indelLength - shift]) ++shift;
    return shift;
}

void CigarUtils::leftAlignIndel(Cigar& cigar, const char* refBases, const char* readBases) {
    if (cigar.size() != 2 || cigar[0].op != CigarOperator::M || cigar[0].length < 1) return;
    const CigarOperator* indel = cigar[1].op;
    if (indel != CigarOperator::I && indel != CigarOperator::D) return;
    const int x = cigar[0].length, y = cigar[1].length;
    // The indel's own bases exist in one sequence only: the read for an insertion, the reference
    // for a deletion.
    const char* bases = indel == CigarOperator::I ? readBases : refBases;
    const int shift = countIndelLeftShifts(bases + x + y, y, x);
    if (shift == 0) return;
    cigar.clear();
    // 3M2I shifted by 2 becomes 1M2I2M; a shift over the whole match leaves out the first element
    // rather than writing 0M.
    if (x - shift > 0) cigar.push_back({x - shift, CigarOperator::M});
    cigar.push_back({y, indel});
    cigar.push_back({shift, CigarOperator::M});
}

namespace {
void appendAll(Cigar& to, const Cigar& from) {
    for (const CigarElement& e : from) to.appendMerged(e.length, e.op);
}
}  // namespace

void leftAlignCigarSequentially(const Cigar& cigar, const char* refBases, size_t, const char* readBases, size_t,
                                int refIndex, int readIndex, Cigar& out) {
    // Scratch kept per thread, so that a haplotype CIGAR in a reused workspace
    // allocates nothing once these have grown.
    thread_local Cigar result, pending;
    result.clear();
    pending.clear();
    // pending holds what was read since the last indel, so an indel can slide back only over those
    // matches and never across an earlier indel. Both indices advance by what pending consumed, to
    // keep the base pointers at its start.
    for (const CigarElement& e : cigar) {
        pending.appendMerged(e.length, e.op);
        if (e.op != CigarOperator::I && e.op != CigarOperator::D) continue;
        CigarUtils::leftAlignIndel(pending, refBases + refIndex, readBases + readIndex);
        appendAll(result, pending);
        refIndex += int(pending.getReferenceLength());
        readIndex += int(getReadLength(pending));
        pending.clear();
    }
    appendAll(result, pending);
    // Every step only moves bases between elements; a difference here is a
    // fault of this code, not of the input.
    if (getReadLength(result) != getReadLength(cigar)) {
        // Feeding an argument changes a format object, so each message fills its own copy of the
        // template.
        const boost::format report("leftAlignCigarSequentially failed for %s ");
        throw std::runtime_error((boost::format(report) % cigar.toString()).str() +
                                 (boost::format(report) % result.toString()).str());
    }
    // Assigned last, because out may be cigar itself, which the loop and the check above still
    // read.
    out = result;
}
