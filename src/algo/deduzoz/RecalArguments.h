#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "algo/deduzoz/RecalEntry.h"

// Columns of a context table with keys of size bases: 4^size contexts and
// one for bases without a context.
inline int32_t contextColumns(int32_t size) { return (int32_t(1) << (2 * size)) + 1; }

// The arguments of a recalibration, written to and read from the Arguments
// table of a table file. maxQuality, globalQualityPrior, preserveQualityBelow,
// quantizeOnApply and lowQualityEnd have no row there and keep their defaults
// in loaded tables.
struct RecalArguments {
    int32_t maxQuality = 93;
    std::string binary_tag_name;   // "null" when empty
    std::vector<std::string> covariate;
    std::string default_platform;  // "null" when empty
    int8_t deletions_default_quality = 45;
    std::string force_platform;    // "null" when empty
    int32_t indels_context_size = 3;
    int8_t insertions_default_quality = 45;
    int8_t low_quality_tail = 2;  // carried through the files, used by no computation
    int32_t maximum_cycle_value = 500;
    int32_t mismatches_context_size = 2;
    int8_t mismatches_default_quality = -1;
    bool no_standard_covs = false;
    int32_t quantizing_levels = 16;
    double globalQualityPrior = -1.0;  // above 0: replaces the read-group prior of event M on apply
    bool run_without_dbsnp = false;
    int32_t preserveQualityBelow = 6;
    int32_t quantizeOnApply = 0;
    uint8_t lowQualityEnd = 2;  // read ends at or below this quality stay out of contexts

    void setDefaults() { *this = RecalArguments(); }
    // The bases in an event's context keys.
    int32_t contextSize(int event) const {
        return event == EVENT_SUBSTITUTION ? mismatches_context_size : indels_context_size;
    }
    // One row of the Arguments table (RecalTables.cpp). False when the row
    // must fail the load; every refusal but a bad boolean is explained on
    // standard error.
    bool parseRow(const std::string& line);
};
