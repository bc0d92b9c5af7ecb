#pragma once
#include <cstdint>

class Read;

// One read's observation at one candidate position: a base, or a deletion
// of the read across the position.
struct PileupElement {
    enum Flag : uint32_t {
        TUMOR = 0x001,
        FORWARD = 0x002,
        REVERSE = 0x004,
        KEPT = 0x008,             // kept by the mate-overlap deduplication
        BASE_QUALITY = 0x010,     // base quality >= min_base_qual
        MAPPED = 0x020,           // mapping quality > 0
        NOT_NOISY = 0x040,        // always set for normal reads
        BASE = 0x080,             // an aligned base; clear for a deletion
        NEAR_DELETION = 0x100,    // within 5 read bases of a deletion (tumor only)
        NEAR_INSERTION = 0x200,   // within 5 read bases of an insertion (tumor only)
    };

    uint32_t flags = 0;
    double error = 0;  // 10^(-quality/10); 1e-6 for a deletion
    const Read* read = nullptr;  // owned by the read cache, valid for the step
    uint8_t base = 0;     // base index, A 0, C 1, G 2, T 3
    uint8_t quality = 0;  // 60 for a deletion
};
