#pragma once
#include <cstdint>

// One contig of a reference, read header, index or interval-list header. The
// name is not owned: it points into the container the contig list came from,
// which must outlive the list.
struct Contig {
    const char* name = nullptr;
    uint32_t start = 0;   // always 0
    uint32_t length = 0;  // 0 where the source does not know it
};
