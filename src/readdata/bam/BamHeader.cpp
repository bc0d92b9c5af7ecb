#include "readdata/bam/BamHeader.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
void* checked_calloc(size_t count, size_t size) {
    void* p = calloc(count ? count : 1, size);
    if (!p) throw std::bad_alloc();
    return p;
}

bool has_names(const BamHeader* header) { return header->n_targets > 0 && header->target_name; }
}  // namespace

BamHeader* bam_header_dup(const BamHeader* header) {
    auto* copy = static_cast<BamHeader*>(checked_calloc(1, sizeof(BamHeader)));
    try {
        const int32_t n = header->n_targets > 0 ? header->n_targets : 0;
        copy->target_name = static_cast<char**>(checked_calloc(size_t(n), sizeof(char*)));
        copy->target_len = static_cast<uint32_t*>(checked_calloc(size_t(n), sizeof(uint32_t)));
        copy->n_targets = n;
        for (int32_t i = 0; i < n; ++i) {
            const char* name = header->target_name && header->target_name[i] ? header->target_name[i] : "";
            const size_t length = strlen(name) + 1;
            copy->target_name[i] = static_cast<char*>(checked_calloc(length, 1));
            memcpy(copy->target_name[i], name, length);
            copy->target_len[i] = header->target_len ? header->target_len[i] : 0;
        }
        copy->text = static_cast<char*>(checked_calloc(size_t(header->l_text) + 1, 1));
        if (header->text) memcpy(copy->text, header->text, header->l_text);
        copy->l_text = header->l_text;
    } catch (...) {
        bam_header_free(copy);
        free(copy);
        throw;
    }
    return copy;
}

void bam_header_free(BamHeader* header) {
    if (!header) return;
    if (header->target_name) {
        for (int32_t i = 0; i < header->n_targets; ++i) free(header->target_name[i]);
    }
    free(header->target_name);
    free(header->target_len);
    free(header->text);
    header->target_name = nullptr;
    header->target_len = nullptr;
    header->text = nullptr;
    header->n_targets = 0;
    header->l_text = 0;
}

int bam_header_compare(const BamHeader* a, const BamHeader* b) {
    const bool names_a = has_names(a), names_b = has_names(b);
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
