/*
 * Builds, copies, frees and orders alignment headers held in C-style heap memory. Every allocation
 * goes through a zeroing wrapper that throws on failure, so make_bam_header yields a header whose
 * names are null until bam_header_set_target fills them in. Copying runs through the same two
 * steps, and bam_header_destroy can release a header that is only partly built.
 */
#include "readdata/bam/BamHeader.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {
void* checked_calloc(size_t count, size_t size) {
    // A count of 0 becomes 1, because calloc may return null for an empty request and that would
    // be taken for a failed allocation.
    void* p = calloc(count ? count : 1, size);
    if (!p) throw std::bad_alloc();
    return p;
}

bool has_names(const BamHeader* header) { return header->n_targets > 0 && header->target_name; }
}  // namespace

BamHeaderPtr make_bam_header(size_t n_targets, const char* text, size_t l_text) {
    // The file format stores both counts as signed 32-bit numbers.
    if (l_text > size_t(INT32_MAX)) throw std::length_error("BAM header text too long");
    if (n_targets > size_t(INT32_MAX)) throw std::length_error("too many contigs for a BAM header");
    // Owned from here on, so a later throw frees the fields made so far; those not yet made are
    // null, which free accepts.
    BamHeaderPtr header(static_cast<BamHeader*>(checked_calloc(1, sizeof(BamHeader))));
    header->target_name = static_cast<char**>(checked_calloc(n_targets, sizeof(char*)));
    header->target_len = static_cast<uint32_t*>(checked_calloc(n_targets, sizeof(uint32_t)));
    header->n_targets = int32_t(n_targets);
    header->text = static_cast<char*>(checked_calloc(l_text + 1, 1));
    if (text) memcpy(header->text, text, l_text);
    header->l_text = uint32_t(l_text);
    return header;
}

void bam_header_set_target(BamHeader* header, size_t i, const char* name, uint32_t length) {
    if (!name) name = "";
    const size_t size = strlen(name) + 1;
    // Copied before the old name is freed: name may be that old name itself, and a failed
    // allocation leaves the target as it was.
    auto* copy = static_cast<char*>(checked_calloc(size, 1));
    memcpy(copy, name, size);
    free(header->target_name[i]);
    header->target_name[i] = copy;
    header->target_len[i] = length;
}

BamHeaderPtr bam_header_dup(const BamHeader* header) {
    const size_t n = header->n_targets > 0 ? size_t(header->n_targets) : 0;
    BamHeaderPtr copy = make_bam_header(n, header->text, header->l_text);
    for (size_t i = 0; i < n; ++i)
        bam_header_set_target(copy.get(), i, header->target_name ? header->target_name[i] : nullptr,
                              header->target_len ? header->target_len[i] : 0);
    return copy;
}

void bam_header_destroy(BamHeader* header) {
    if (!header) return;
    if (header->target_name) {
        for (int32_t i = 0; i < header->n_targets; ++i) free(header->target_name[i]);
    }
    free(header->target_name);
    free(header->target_len);
    free(header->text);
    free(header);
}

int bam_header_compare(const BamHeader* a, const BamHeader* b) {
    const bool names_a = has_names(a), names_b = has_names(b);
    // Two headers without names compare equal whatever their text; with names in just one, that
    // one sorts last.
    if (!names_a || !names_b) return names_a == names_b ? 0 : names_a ? 1 : -1;
    for (int32_t i = 0; i < a->n_targets; ++i) {
        // A second header with fewer targets than the first sorts first.
        if (i >= b->n_targets) return 1;
        const uint32_t len_a = a->target_len ? a->target_len[i] : 0;
        const uint32_t len_b = b->target_len ? b->target_len[i] : 0;
        if (len_a != len_b) return len_a < len_b ? -1 : 1;
        const int c = strcmp(a->target_name[i], b->target_name[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}
