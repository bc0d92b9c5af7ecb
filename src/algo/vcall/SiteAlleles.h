#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "algo/vcall/HaplotypeLikelihoods.h"
#include "readdata/genome/Allele.h"
#include "readdata/reads/ReadClip.h"

// The alleles of one site of a haplotype caller's region, in the frame of
// the site's widest event, and which haplotypes carry each.

// Bytes handed out front to back that never move: the rebuilt alleles of a
// region are viewed by plain pointers until the region ends, however many
// sites and bases it has. clear() hands the same chunks out again.
class StableBytes {
public:
    char* allocate(size_t count);
    void clear();

private:
    static constexpr size_t CHUNK = 4096;
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Chunk> chunks_;
    size_t current_ = 0, used_ = 0;
};

// The longest reference span of the events at one position.
int32_t widest_event(const std::vector<RegionEvent>& records);

// Whether a clip's read, with the bases its clip left out, overlaps the
// site [p, p + length) widened by margin bases on either side, in unsigned
// arithmetic as the positions are.
bool read_near_site(const ReadClip& clip, uint32_t p, int32_t length, uint32_t margin);

// The distinct alternate alleles of the records at one site, in record
// order. A record narrower than widest, or an indel, is rebuilt in bytes:
// its anchor (the reference base for an indel), its own bases, then the
// reference after it up to widest; its indel becomes that tail's length and
// its bases and length the rebuilt ones. Each allele's refSuffix is its
// first record's tail; firstRecord[k] is that record's index. haps[0] gets
// the haplotypes (of marks.size()) without an event here in ascending
// order, haps[k + 1] those carrying alternate k in record order; marks are
// left cleared.
void build_site_alleles(std::vector<RegionEvent>& records, int32_t widest, StableBytes& bytes,
                        std::vector<Allele>& alleles, std::vector<int>& firstRecord,
                        std::vector<std::vector<int>>& haps, std::vector<uint8_t>& marks);
