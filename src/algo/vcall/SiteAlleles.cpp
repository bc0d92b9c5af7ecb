/*
 * Brings the events at one site to a common reference span, then groups equal alleles with their
 * haplotypes. The widest span sets how much reference each narrower event gains. Rebuilt bases
 * live in StableBytes, and both records and alleles point there, so clear may only follow once
 * neither is used.
 */
#include "algo/vcall/SiteAlleles.h"

#include <algorithm>
#include <cstring>

char* StableBytes::allocate(size_t count) {
    // A chunk too small for the request is passed over, and its unused rest stays idle until
    // clear.
    while (current_ < chunks_.size() && used_ + count > chunks_[current_].size) {
        ++current_;
        used_ = 0;
    }
    if (current_ == chunks_.size()) {
        const size_t size = std::max(CHUNK, count);
        // Growing chunks_ moves only the owning pointers, so bytes already handed out keep their
        // addresses.
        chunks_.push_back({std::make_unique<char[]>(size), size});
        used_ = 0;
    }
    char* out = chunks_[current_].bytes.get() + used_;
    used_ += count;
    return out;
}

void StableBytes::clear() {
    current_ = 0;
    used_ = 0;
}

int32_t widest_event(const std::vector<RegionEvent>& records) {
    int32_t widest = 0;
    for (const RegionEvent& e : records) widest = std::max(widest, e.refLength);
    return widest;
}

bool read_near_site(const ReadClip& clip, uint32_t p, int32_t length, uint32_t margin) {
    const uint32_t n = uint32_t(clip.read->len), s = uint32_t(clip.start), e = uint32_t(clip.end);
    const uint32_t rs = uint32_t(clip.ref_start), re = uint32_t(clip.ref_end);
    // The clipped start s is added on the right, not subtracted from rs, so a read near position 0
    // cannot wrap.
    return rs < p + uint32_t(length) + margin + s && p < re + (n - e) + margin;
}

void build_site_alleles(std::vector<RegionEvent>& records, int32_t widest, StableBytes& bytes,
                        std::vector<Allele>& alleles, std::vector<int>& firstRecord,
                        std::vector<std::vector<int>>& haps, std::vector<uint8_t>& marks) {
    alleles.clear();
    firstRecord.clear();
    haps.assign(1, {});
    for (size_t i = 0; i < records.size(); ++i) {
        RegionEvent& e = records[i];
        if (e.refLength < widest || e.indel != 0) {
            // The allele as the widest event's REF span shows it: its own
            // bases, then the reference bases after them (its tail).
            const int32_t tail = widest - e.refLength;
            char* out = bytes.allocate(size_t(std::max(1, e.altLength + tail)));
            // With widest 3 and reference ACG, a substitution A to T has tail 2 and becomes TCG,
            // its length growing from 1 to 3.
            out[0] = e.indel != 0 ? e.refBases[0] : e.altBases[0];
            if (e.altLength > 1) memcpy(out + 1, e.altBases + 1, size_t(e.altLength - 1));
            memcpy(out + e.altLength, e.refBases + e.refLength, size_t(tail));
            e.altBases = out;
            e.altLength += tail;
            e.indel = tail;
        }
        Allele allele{e.altBases, e.altLength, 0};
        // A record that was not rebuilt has indel 0, which is also its tail length.
        allele.refSuffix = e.indel;
        auto known = std::find(alleles.begin(), alleles.end(), allele);
        if (known == alleles.end()) {
            alleles.push_back(allele);
            firstRecord.push_back(int(i));
            haps.push_back({e.haplotype});
        } else {
            haps[size_t(known - alleles.begin()) + 1].push_back(e.haplotype);
        }
        // Needs every haplotype index below marks.size(), and marks all zero on entry.
        marks[size_t(e.haplotype)] = 1;
    }
    // Haplotypes without an event here carry the reference.
    for (size_t h = 0; h < marks.size(); ++h) {
        if (!marks[h]) haps[0].push_back(int(h));
        marks[h] = 0;
    }
}
