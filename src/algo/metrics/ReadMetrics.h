#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Locus.h"

class BAMRead;

// One accumulator of a read-metric table. A piece's engine fills fresh ones;
// the Merger adds them into the run's totals in piece order; close() finalizes
// the totals and writes their tables. Holds no data of its own.
class ReadMetrics {
public:
    virtual ~ReadMetrics() = default;

    // Accounts one read. ref holds the reference bases from refStart on (NUL
    // where the reference has none); a read is handed over once per run.
    virtual void handleRead(BAMRead& read, const std::string& ref, Locus refStart) = 0;
    // Adds other, a metric of the same concrete class (std::bad_cast if not).
    virtual void merge(const ReadMetrics& other) = 0;
    // Every counter and histogram back to zero.
    virtual void reset() = 0;
    // Derives the computed columns; runs once, before output.
    virtual void finalize() = 0;
    // Number of output tables.
    virtual int getNType() const = 0;
    // One title line per table.
    virtual void getTitles(std::vector<std::string>& titles) const = 0;
    // One vector of row lines per table.
    virtual void getLines(std::vector<std::vector<std::string>>& lines) const = 0;
    virtual int64_t getReadCount() const = 0;
};

// Makes empty metrics of one kind. A metric points at its factory's
// configuration, so a factory outlives every metric it made; factories are
// shared by all threads and only read once built.
class ReadMetricsFactory {
public:
    virtual ~ReadMetricsFactory() = default;
    virtual std::unique_ptr<ReadMetrics> create() const = 0;
};
