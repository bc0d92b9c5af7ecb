#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/deduzoz/QuantizationMap.h"
#include "algo/deduzoz/RecalArguments.h"
#include "algo/deduzoz/RecalEntry.h"
#include "readdata/reads/QualityRecalibrator.h"

// A table file loaded for use: its rows in ordered maps keyed by their texts,
// so that read groups, contexts and cycles are visited in byte order. A set
// loaded for applying turns the maps into byte arrays of final qualities and
// drops them; from then on it is only read, by the read caches of every
// thread at once.
class RecalTables : public QualityRecalibrator {
public:
    // (lowest, highest) quality index of a read group's rows, per event;
    // (255, 0) while there is none.
    using QualityRanges = std::array<std::pair<uint8_t, uint8_t>, 3>;
    using CovariateTable =
        std::map<std::string, std::map<int, std::map<uint8_t, std::map<std::string, RecalEntry>>>>;

    // Loads the table file at path (see load); unless tableOnly, builds the
    // lookup arrays and empties the maps. Throws std::invalid_argument
    // "Error: DeduZoz failed to load table file " + path when it cannot.
    RecalTables(const std::string& path, bool tableOnly);
    RecalTables(const RecalTables&) = delete;
    RecalTables& operator=(const RecalTables&) = delete;

    // Reads one table file into the maps; separators are the characters
    // that split its header lines. False, with the reason on standard
    // error, when the file cannot be used.
    bool load(const std::string& path, const std::string& separators, bool tableOnly);

    // The row parsers of the three count tables: true when the row was
    // taken or skipped with a warning, false when it must fail the load.
    bool parseReadGroupRow(const std::string& line);
    bool parseQualityRow(const std::string& line);
    bool parseCovariateRow(const std::string& line);

    // The read group's index among the applied tables; -1 when it has none,
    // as in every set loaded with tableOnly.
    int32_t getReadGroupIndex(const std::string& name) const override;
    int32_t getPlatformIndex(const std::string& platform) const override;

    // The empirical quality stored in the read group's RecalTable1 cell of
    // event and quality index; fallback when there is no such cell.
    double lookupQualityEmpirical(const std::string& readGroup, int event, uint8_t qualityIndex,
                                  double fallback) const;

    // Turns the loaded maps into the lookup arrays of final qualities, one
    // per read group and event, then empties the maps. False, with the
    // reason on standard error, when the arrays would exceed 4 GiB.
    bool buildLookup();

    // Rewrites the read's qualities from the tables: 0 for a read without a
    // read group, else recalibrateRead's result.
    int recalibrate(Read& read, uint8_t* qualities, char* insertionQualities, char* deletionQualities,
                    const ReadGroupEntry& entry) const override;

    // Rewrites length base qualities and insertion and deletion qualities
    // (Phred + 33) in place. 0, nothing changed, when readGroupIndex or
    // platform is negative or the read has no base qualities (first byte
    // 255); else 1. A discrete-platform read longer than
    // maximum_cycle_value throws std::invalid_argument. Safe to call from
    // several threads at once: the per-read keys live in buffers of the
    // calling thread.
    int recalibrateRead(int32_t readGroupIndex, int32_t length, const char* bases, int32_t platform, bool reverse,
                        bool paired, bool second, uint8_t* qualities, char* insertionQualities,
                        char* deletionQualities) const;

    std::map<std::string, std::map<int, RecalEntry>> readGroupTable;                  // RecalTable0
    std::map<std::string, std::map<int, std::map<uint8_t, RecalEntry>>> qualityTable;  // RecalTable1
    CovariateTable contextTable;  // RecalTable2, covariate "Context"
    CovariateTable cycleTable;    // RecalTable2, every other covariate
    int32_t minCycle = 2147483647;
    int32_t maxCycle = -2147483647;
    std::map<std::string, int32_t> readGroupIndex;
    // Final qualities per read-group index * 3 + event; empty where the read
    // group has no row of the event. Byte 0 serves qualities outside the
    // range, byte 1 + (q - min) * E * C + context * C + cycle slot the rest.
    std::vector<std::vector<uint8_t>> lookup;
    // The four cycle-slot arrays of maximum_cycle_value entries each.
    std::vector<int32_t> cycleSlots;
    std::map<std::string, QualityRanges> qualityRangeByName;
    // (lowest, highest) quality index per read-group index * 3 + event.
    std::vector<std::pair<uint8_t, uint8_t>> qualityRange;
    RecalArguments arguments;
    QuantizationMap quantization;
    // Cycle columns of the lookup arrays, the last one the out-of-range slot.
    int32_t cycleColumns = 2;

private:
    QualityRanges& qualityRanges(const std::string& readGroup);
};
