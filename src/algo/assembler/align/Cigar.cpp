/*
 * Builds the operator objects that CIGAR elements point at and does the arithmetic on element
 * lists. init_cigar_operators has to run before elements are made from the statics: they are null
 * until then, and two null pointers would make different operators compare equal. Afterwards an
 * operator's address is its identity, while its two consume flags decide whether an element counts
 * towards the read length or the reference length.
 */
#include "algo/assembler/align/Cigar.h"

#include <algorithm>
#include <memory>

const CigarOperator* CigarOperator::M = nullptr;
const CigarOperator* CigarOperator::I = nullptr;
const CigarOperator* CigarOperator::D = nullptr;
const CigarOperator* CigarOperator::N = nullptr;
const CigarOperator* CigarOperator::S = nullptr;
const CigarOperator* CigarOperator::H = nullptr;
const CigarOperator* CigarOperator::P = nullptr;
const CigarOperator* CigarOperator::EQ = nullptr;
const CigarOperator* CigarOperator::X = nullptr;

CigarOperator::CigarOperator(bool consumesRead, bool consumesReference, char c)
    : consumesReadBases(consumesRead), consumesReferenceBases(consumesReference), character(c), text(1, c) {}

namespace {
struct CigarOperatorTable {
    CigarOperator entries[9] = {{true, true, 'M'},   {true, false, 'I'},  {false, true, 'D'},
                                {false, true, 'N'},  {true, false, 'S'},  {false, false, 'H'},
                                {false, false, 'P'}, {true, true, '='},   {true, true, 'X'}};
};
}  // namespace

void init_cigar_operators() {
    // A function-local static, so that the table is destroyed at exit in
    // the reverse order of the start-up steps.
    static const CigarOperatorTable table;
    // The indices follow the order of the initialisers in CigarOperatorTable; reordering one list
    // without the other would give operators the wrong flags and letters.
    CigarOperator::M = &table.entries[0];
    CigarOperator::I = &table.entries[1];
    CigarOperator::D = &table.entries[2];
    CigarOperator::N = &table.entries[3];
    CigarOperator::S = &table.entries[4];
    CigarOperator::H = &table.entries[5];
    CigarOperator::P = &table.entries[6];
    CigarOperator::EQ = &table.entries[7];
    CigarOperator::X = &table.entries[8];
}

void Cigar::reverse() { std::reverse(elements_.begin(), elements_.end()); }

// 5M followed by 3M becomes 8M, while 5M followed by 3= stays two elements. A zero length is not
// filtered out.
void Cigar::appendMerged(int32_t length, const CigarOperator* op) {
    if (!elements_.empty() && elements_.back().op == op)
        elements_.back().length += length;
    else
        elements_.push_back({length, op});
}

// 10M2I3D gives 13, as the insertion uses no reference. The sum is 64-bit because several 32-bit
// lengths together can exceed 32 bits.
int64_t Cigar::getReferenceLength() const {
    int64_t total = 0;
    for (const CigarElement& e : elements_)
        if (e.op->consumesReferenceBases) total += e.length;
    return total;
}

std::string Cigar::toString() const {
    std::string out;
    for (const CigarElement& e : elements_) {
        out += std::to_string(e.length);
        out += e.op->text;
    }
    return out;
}

bool Cigar::operator==(const Cigar& other) const {
    if (elements_.size() != other.elements_.size()) return false;
    for (size_t i = 0; i < elements_.size(); ++i)
        if (elements_[i].length != other.elements_[i].length || elements_[i].op != other.elements_[i].op)
            return false;
    return true;
}

// 10M2I3D gives 12, as the deletion uses no read bases; soft clips count, hard clips do not.
int64_t getReadLength(const Cigar& cigar) {
    int64_t total = 0;
    for (const CigarElement& e : cigar)
        if (e.op->consumesReadBases) total += e.length;
    return total;
}
