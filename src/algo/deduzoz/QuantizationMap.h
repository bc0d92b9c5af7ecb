#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Quantized quality and observation count per quality index.
struct QuantizationMap {
    std::vector<uint8_t> quantized;
    std::vector<uint64_t> counts;
    int32_t size = 0;

    void resize(int32_t n) {
        quantized.assign(size_t(n), 0);
        counts.assign(size_t(n), 0);
        size = n;
    }
    void setIdentity(int32_t n) {
        resize(n);
        for (int32_t q = 0; q < n; ++q) quantized[q] = static_cast<uint8_t>(q);
    }
    // One row of the Quantized table (RecalTables.cpp): a quality outside
    // the map is reported and skipped. False when the row must fail the load.
    bool parseRow(const std::string& line);
};
