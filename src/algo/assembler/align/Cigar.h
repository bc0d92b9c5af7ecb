#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One CIGAR operator. The nine instances are built once at start-up and
// never copied: an element points at its operator, and every test of an
// operator compares that pointer with one of the statics, never the letter.
struct CigarOperator {
    bool consumesReadBases;
    bool consumesReferenceBases;
    char character;
    std::string text;

    CigarOperator(bool consumesReadBases, bool consumesReferenceBases, char character);
    CigarOperator(const CigarOperator&) = delete;
    CigarOperator& operator=(const CigarOperator&) = delete;

    // Null until init_cigar_operators() has run.
    static const CigarOperator* M;
    static const CigarOperator* I;
    static const CigarOperator* D;
    static const CigarOperator* N;
    static const CigarOperator* S;
    static const CigarOperator* H;
    static const CigarOperator* P;
    static const CigarOperator* EQ;
    static const CigarOperator* X;
};

// Builds the nine operators in the order M, I, D, N, S, H, P, =, X; they live
// until the process exits. Called once during start-up.
void init_cigar_operators();

// M, = or X.
inline bool isMatchingOperator(const CigarOperator* op) {
    return op == CigarOperator::M || op == CigarOperator::EQ || op == CigarOperator::X;
}

struct CigarElement {
    int32_t length;
    const CigarOperator* op;
};

// An ordered run of elements; equal neighbours are merged only by the
// operations that say so.
class Cigar {
public:
    using const_iterator = std::vector<CigarElement>::const_iterator;

    size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    const CigarElement& operator[](size_t i) const { return elements_[i]; }
    CigarElement& operator[](size_t i) { return elements_[i]; }
    const CigarElement& front() const { return elements_.front(); }
    const CigarElement& back() const { return elements_.back(); }
    CigarElement& back() { return elements_.back(); }
    const_iterator begin() const { return elements_.begin(); }
    const_iterator end() const { return elements_.end(); }

    void push_back(const CigarElement& e) { elements_.push_back(e); }
    void push_front(const CigarElement& e) { elements_.insert(elements_.begin(), e); }
    void clear() { elements_.clear(); }
    void resize(size_t n) { elements_.resize(n); }
    void reserve(size_t n) { elements_.reserve(n); }
    void reverse();

    // Appends, adding to the last element when it has the same operator.
    void appendMerged(int32_t length, const CigarOperator* op);

    int64_t getReferenceLength() const;
    std::string toString() const;
    bool operator==(const Cigar& other) const;

private:
    std::vector<CigarElement> elements_;
};

int64_t getReadLength(const Cigar& cigar);
