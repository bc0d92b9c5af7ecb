#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "algo/deduzoz/QuantizationMap.h"
#include "algo/deduzoz/RecalArguments.h"
#include "algo/deduzoz/RecalEntry.h"

// A table file loaded for use: its rows in ordered maps keyed by their texts,
// so that read groups, contexts and cycles are visited in byte order.
class RecalTables {
public:
    // (lowest, highest) quality index of a read group's rows, per event;
    // (255, 0) while there is none.
    using QualityRanges = std::array<std::pair<uint8_t, uint8_t>, 3>;
    using CovariateTable =
        std::map<std::string, std::map<int, std::map<uint8_t, std::map<std::string, RecalEntry>>>>;

    // Loads the table file at path (see load). Throws std::invalid_argument
    // "Error: DeduZoz failed to load table file " + path when it cannot.
    RecalTables(const std::string& path, bool tableOnly);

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
    int32_t getReadGroupIndex(const std::string& name) const;

    std::map<std::string, std::map<int, RecalEntry>> readGroupTable;                  // RecalTable0
    std::map<std::string, std::map<int, std::map<uint8_t, RecalEntry>>> qualityTable;  // RecalTable1
    CovariateTable contextTable;  // RecalTable2, covariate "Context"
    CovariateTable cycleTable;    // RecalTable2, every other covariate
    int32_t minCycle = 2147483647;
    int32_t maxCycle = -2147483647;
    std::map<std::string, int32_t> readGroupIndex;
    std::map<std::string, QualityRanges> qualityRangeByName;
    RecalArguments arguments;
    QuantizationMap quantization;

private:
    QualityRanges& qualityRanges(const std::string& readGroup);
};
