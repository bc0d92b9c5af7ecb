#pragma once
// How the genotype fields and the annotators look at the reads of one site:
// the base a read has there, the rows of the read-likelihood matrix, and
// small per-sample tables. Everything here runs per read of every emitted
// site, so nothing allocates.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/vcall/AnnotationContext.h"
#include "readdata/reads/BAMRead.h"
#include "readdata/reads/Read.h"

// The read offset of the read's base at pos, looking only at the part of the
// read inside its fragment (clip_to_fragment) and at the CIGAR classes of
// mask (CigarBlock.h). In a deletion block the offset is that of the base
// before the deletion. False when no such block covers pos.
bool read_offset_at(const Read& read, uint32_t pos, int32_t mask, int32_t& offset);

// The part of the read inside its fragment (clip_to_fragment) holds pos.
inline bool fragment_covers(const Read& read, uint32_t pos) {
    uint32_t begin = pos, end = pos + 1;
    clip_to_fragment(read, begin, end);
    return begin <= pos && pos < end;
}

// The read's base at pos in an aligned block (M, = or X) of its fragment,
// with its offset; false when it has none there.
inline bool read_base_at(Read& read, uint32_t pos, int32_t& offset, char& base) {
    if (!read_offset_at(read, pos, 1, offset) || offset < 0 || offset >= read.len) return false;
    base = read.getSeq()[offset];
    return true;
}

inline bool is_acgt(char base) { return base == 'A' || base == 'C' || base == 'G' || base == 'T'; }

// A row whose first entry is a NaN with the sign bit clear belongs to a read
// that does not overlap the site: it counts nowhere. (Sign bit set: the read
// overlaps the site but was not used for genotyping.)
inline bool row_outside_site(const double* row) { return row && std::isnan(row[0]) && !std::signbit(row[0]); }

// The likelihood row of reads entry i, or null without a matrix.
inline const double* read_row(const AnnotationContext& context, size_t i) {
    if (!context.readLikelihoods) return nullptr;
    return context.readLikelihoods + i * (context.alts->size() + 1);
}

// A read counts for an allele only when it prefers it by more than this
// (log10 units).
constexpr double ALLELE_MARGIN = 0.2;

// The sample column of a read, or -1 when it has none among the header's
// count columns: such a read belongs to no sample.
inline int read_sample(const Read& read, size_t count) {
    const int s = read_sample_index(read);
    return s >= 0 && size_t(s) < count ? s : -1;
}

// The same where every read must count in some column: a read without one
// counts in the first.
inline int read_sample_or_first(const Read& read, size_t count) {
    const int s = read_sample(read, count);
    return s >= 0 ? s : 0;
}

// Called: the sample has likelihoods after the genotype step.
inline bool sample_called(const AnnotationContext& context, size_t s) {
    return s < context.likelihoods->size() && !(*context.likelihoods)[s].likelihoods.empty();
}

// Every copy of the sample's best genotype is REF.
inline bool sample_ref_only(const AnnotationContext& context, size_t s) {
    if (s >= context.bestGenotypes.size()) return false;
    const std::vector<int32_t>& counts = context.bestGenotypes[s];
    for (size_t a = 1; a < counts.size(); ++a)
        if (counts[a] != 0) return false;
    return true;
}

inline bool allele_kept(const AnnotationContext& context, size_t allele) {
    return allele == 0 || (*context.alts)[allele - 1].length != 0;
}

// A table of n values for one site: on the stack for the usual sample
// counts, on the heap only for large cohorts (once per site, never per read).
template <class T, size_t LOCAL = 64>
class SiteTable {
public:
    SiteTable(size_t n, const T& fill) {
        if (n > LOCAL) {
            heap_.assign(n, fill);
            data_ = heap_.data();
        } else {
            for (size_t i = 0; i < n; ++i) local_[i] = fill;
            data_ = local_;
        }
    }
    SiteTable(const SiteTable&) = delete;
    SiteTable& operator=(const SiteTable&) = delete;
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* data() { return data_; }

private:
    T local_[LOCAL];
    std::vector<T> heap_;
    T* data_;
};
