#pragma once
#include <cstdint>

// The header of an alignment file: its reference sequences and the SAM header
// text. Made zeroed with calloc by whoever builds it; released with
// bam_header_free, after which the owner frees the header itself.
struct BamHeader {
    int32_t n_targets;
    char** target_name;    // n_targets malloc'ed NUL-terminated names
    uint32_t* target_len;  // n_targets lengths
    uint32_t l_text;
    char* text;  // SAM header lines, each ending in a line feed; NUL-terminated
};

BamHeader* bam_header_dup(const BamHeader* header);
void bam_header_free(BamHeader* header);
// A header without names sorts first; otherwise the targets decide in order,
// by length, then by name.
int bam_header_compare(const BamHeader* a, const BamHeader* b);
