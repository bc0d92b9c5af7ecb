#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The counters of one library, kept in an array because the marking pass
// bumps several of them for every read; a counter never increased is absent
// from the reports. The order is the byte order of the names, in which every
// report lists them.
struct LibraryCounters {
    enum Counter {
        CHIMERIC_PAIRED,
        DUPED,
        DUPED_CHIMERIC_PAIRED,
        DUPED_PAIRED,
        DUPED_UNPAIRED,
        IN_SCORE_MAP,
        NOT_IN_SCORE_MAP,
        OPTICAL_DUP,
        PAIRED,
        READS,
        SECONDARY_SUPPLEMENTARY,
        UNMAPPED,
        UNPAIRED,
        COUNT
    };
    static const char* const names[COUNT];
    // The counter of that name; COUNT for a name that is none of them.
    static Counter find(const char* name, size_t length);

    std::array<uint64_t, COUNT> values{};
    uint32_t present = 0;  // bit c: counter c was increased

    void add(Counter c, uint64_t n = 1) {
        values[c] += n;
        present |= 1u << c;
    }
    uint64_t get(Counter c) const { return values[c]; }
    bool has(Counter c) const { return present & (1u << c); }
    LibraryCounters& operator+=(const LibraryCounters& other);
};

// The library size that explains the duplicate pairs seen among the read
// pairs, optical duplicates left out, under the model of sampling pairs
// with replacement from a library of equally likely molecules; 0 when there
// is no duplicate or the counts are too close for double arithmetic to
// tell the size (about one duplicate in 10^8 pairs).
int64_t estimateLibrarySize(int64_t read_pairs, int64_t duplicate_pairs, int64_t optical_duplicates);

// Writes the metrics file: the per-library counters for a later merge in a
// sharded run (mode MODE_SHARDED), else the duplication table. Throws
// std::runtime_error "Failed to open file P for write, <reason>" when the
// file cannot be created, and a write error naming it.
void writeDuplicationMetrics(const std::vector<LibraryCounters>& counters, const std::vector<std::string>& names,
                             const std::string& path, int mode);

// Adds the counters of one partial metrics file to counters, growing it by
// library index; names receive the file's library names when still empty.
// Throws std::invalid_argument "Dedup: cannot open file P, <reason>" and
// "Dedup: cannot read file P" for a line that is no counter line or a
// library index outside the names the files give.
void loadPartialMetricsFile(const std::string& path, std::vector<LibraryCounters>& counters,
                            std::vector<std::string>& names);
