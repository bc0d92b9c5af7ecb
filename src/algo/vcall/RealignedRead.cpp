/*
 * Builds a read that borrows the fetched read's bases and qualities from the clip start on and
 * owns its packed CIGAR. One pass over the alignment fills the CIGAR words and moves pos and end
 * along with them.
 */
#include "algo/vcall/RealignedRead.h"

#include "algo/assembler/align/Cigar.h"

namespace {
// The BAM code of op: the operators are built in BAM order.
uint32_t bamCode(const CigarOperator* op) {
    const CigarOperator* const inBamOrder[] = {CigarOperator::M, CigarOperator::I, CigarOperator::D,
                                               CigarOperator::N, CigarOperator::S, CigarOperator::H,
                                               CigarOperator::P, CigarOperator::EQ, CigarOperator::X};
    // An operator that matches none of the first eight ends at 8, the code of X.
    uint32_t code = 0;
    while (code < 8 && inBamOrder[code] != op) ++code;
    return code;
}
}  // namespace

RealignedRead::RealignedRead(Read& fetched, int32_t clipStart, int32_t clipEnd, Locus position, const Cigar& alignment)
    : ownedCigar_(new uint32_t[alignment.size()]) {
    name = fetched.name;
    seq = fetched.getSeq() + clipStart;
    qual = fetched.getQual() + clipStart;
    len = clipEnd - clipStart;
    mapq = fetched.mapq;
    filter = fetched.filter;
    flag = fetched.flag;
    tid = fetched.tid;
    mtid = fetched.mtid;
    mpos = fetched.mpos;
    isize = fetched.isize;
    read_group = fetched.read_group;
    pos = end = position;
    cigar = ownedCigar_.get();
    n_cigar = 0;
    for (const CigarElement& e : alignment) {
        const uint32_t length = uint32_t(e.length);
        // n_cigar stays 0 until an element is kept, so only deletions at the front are dropped.
        // 3D5M at 100 gives pos 103, end 108 and the single word 5 << 4 | 0 = 80.
        if (n_cigar == 0 && e.op == CigarOperator::D) {
            pos += length;
            end += length;
            continue;
        }
        ownedCigar_[n_cigar++] = length << 4 | bamCode(e.op);
        if (e.op->consumesReferenceBases) end += length;
    }
}

RealignedRead::~RealignedRead() = default;
