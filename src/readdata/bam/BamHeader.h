#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// The header of an alignment file: its reference sequences and the SAM header
// text. Made only by make_bam_header (directly or through the functions that
// build or copy headers) and owned by a BamHeaderPtr, whose release frees
// the fields and the header itself.
struct BamHeader {
    int32_t n_targets;
    char** target_name;    // n_targets malloc'ed NUL-terminated names
    uint32_t* target_len;  // n_targets lengths
    uint32_t l_text;
    char* text;  // SAM header lines, each ending in a line feed; NUL-terminated
};

// Frees the header with everything it holds; null does nothing. The one
// release of a header: BamHeaderPtr calls it.
void bam_header_destroy(BamHeader* header);

struct BamHeaderDeleter {
    void operator()(BamHeader* header) const { bam_header_destroy(header); }
};
// The owner of a header: every function that hands out a new one returns it.
using BamHeaderPtr = std::unique_ptr<BamHeader, BamHeaderDeleter>;

// A new header with n_targets targets, without names and of length 0 until
// bam_header_set_target sets them, and a NUL-terminated copy of the l_text
// bytes at text (zeros when text is null). Throws std::length_error when a
// count does not fit the file format's signed 32 bits, std::bad_alloc.
BamHeaderPtr make_bam_header(size_t n_targets = 0, const char* text = nullptr, size_t l_text = 0);
// Target i (below n_targets) gets a copy of name (null: "") and length.
void bam_header_set_target(BamHeader* header, size_t i, const char* name, uint32_t length);

BamHeaderPtr bam_header_dup(const BamHeader* header);
// A header without names sorts first; otherwise the targets decide in order,
// by length, then by name.
int bam_header_compare(const BamHeader* a, const BamHeader* b);
