#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "readdata/reads/ReadClip.h"

// Per base quality, the log10 likelihood of a reference-matching base given
// k alternate copies out of the ploidy; one fixed row for indels; and the
// two-copy rows of the activity pass. Built once per caller, read by every
// engine.
class RefConfTable {
public:
    static constexpr int QUALITIES = 256;
    static constexpr int INDEL_ROW = 256;
    // Row ACTIVITY_ROWS + q: quality q with at least two copies.
    static constexpr int ACTIVITY_ROWS = 257;
    static constexpr int ROW_COUNT = 513;

    // Rows 0-255 and 256 have ploidy + 1 entries; rows 257-512 are rows
    // 0-255 again, or for ploidy 1 rows of their own with three entries.
    // Throws std::bad_alloc when the rows cannot be had.
    void init(int ploidy);
    const double* row(int index) const { return rows_[size_t(index)]; }
    // Quality row q (0-255) backwards: entry P - k at k, what a base that
    // shows the alternate adds.
    const double* reversedRow(int q) const { return reversedRows_[size_t(q)]; }
    int ploidy() const { return ploidy_; }

private:
    std::unique_ptr<double[]> data_;
    std::unique_ptr<double[]> reversedData_;
    std::array<const double*, ROW_COUNT> rows_{};
    std::array<const double*, QUALITIES> reversedRows_{};
    int ploidy_ = 0;
};

// The per-position arrays that reference confidence adds to, index 0 at the
// array start; the caller zeroes them first.
struct RefConfArrays {
    double* likelihoods = nullptr;  // per sample, per position ploidy + 1 doubles
    size_t sampleStride = 0;        // doubles from one sample's matrix to the next
    size_t samples = 0;             // matrices; a read of no sample among them counts in the first
    uint32_t* coverage = nullptr;   // informative bases and deletions: the DP
    int32_t* indelCounts = nullptr; // reads that rule out a small indel there
};

// values[j] for j < n: the qualities of the read bases that differ from the
// reference over the ungapped alignment positions j to its end, where the
// alignment pairs read[readOffset..readEnd) with ref[refOffset..refEnd).
// Values past the alignment's length are 0.
void mismatchSuffixSums(const char* read, const uint8_t* quals, int readOffset, int readEnd, const char* ref,
                        int refOffset, int refEnd, int n, int32_t* values);

// Evidence for the reference over a run of reads bases against small indels.
class RefConfidence {
public:
    // result[j] for j < n: the mismatch suffix sum at j when the read fits
    // the reference strictly better there than with any 1-10 base insertion
    // or deletion, else -1.
    void indelInformative(const char* read, const uint8_t* quals, int readOffset, int readEnd, const char* ref,
                          int refOffset, int refEnd, int n, int32_t* result);

    // Adds the evidence of the clips over [begin, end); arrayStart is the
    // position of index 0, ref holds the reference from arrayStart to
    // fetchEnd. Ends with the indel cap on the first sample's rows.
    void calcRefConfidence(const RefConfTable& table, uint32_t begin, uint32_t end, uint32_t arrayStart,
                           uint32_t fetchEnd, const char* ref, std::span<const ReadClip> clips,
                           const RefConfArrays& arrays);

private:
    struct Window;  // one call's positions, reference and arrays
    struct Run;     // reference positions of a clip read from one read offset

    void addClip(const Window& window, const ReadClip& clip);
    void addRun(const Window& window, const ReadClip& clip, const uint8_t* quals, double* likelihoods,
                const Run& run);
    static void capByIndelEvidence(const Window& window);

    // Reused across clips: a clip's qualities with its mate overlap applied,
    // the indel test's results and the plain alignment's suffix sums.
    std::vector<uint8_t> quals_;
    std::vector<int32_t> informative_;
    std::vector<int32_t> reference_;
};
