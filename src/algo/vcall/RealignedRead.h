#pragma once
#include <cstdint>
#include <memory>

#include "base/Locus.h"
#include "readdata/reads/Read.h"

class Cigar;

// A read clip placed by the haplotype that explains it best. Name, bases and
// qualities stay those of the fetched read, from the clip start on, so the
// fetched read (owned by the read cache) must outlive this view; only the
// new CIGAR is its own. The accessors of Read serve it unchanged: bases and
// qualities are the stored pointers, the indel qualities the shared 'N'
// buffer, and toBam writes a record of the clip's bases at the new place.
class RealignedRead : public Read {
public:
    // The clip [clipStart, clipEnd) of fetched at position with alignment (the
    // clip's bases against the reference). A leading deletion is dropped and
    // moves the start past it.
    RealignedRead(Read& fetched, int32_t clipStart, int32_t clipEnd, Locus position, const Cigar& alignment);
    ~RealignedRead() override;
    RealignedRead(const RealignedRead&) = delete;
    RealignedRead& operator=(const RealignedRead&) = delete;

private:
    std::unique_ptr<uint32_t[]> ownedCigar_;
};
