#pragma once
#include <cstdint>
#include <string>

class Read;

// How one read group of the merged header is recalibrated: which attached
// table set applies to it and the group's place in that set.
struct ReadGroupEntry {
    int32_t table = -1;     // index among the attached table sets; -1 when none applies
    int32_t table_rg = -1;  // the group's index inside that set
    int32_t platform = -1;  // platform index of the group's "PL"
};

// What the read cache needs of a loaded set of base-quality recalibration
// tables to apply them to every read as it enters. The tables belong to the
// recalibration algorithms, above this layer, and implement this interface;
// the cache holds them without owning them. One object is shared by the
// caches of all threads, so every operation must be safe to call from
// several threads at once.
class QualityRecalibrator {
public:
    virtual ~QualityRecalibrator() = default;

    // The group's index in this set's read-group map; -1 when unknown.
    virtual int getReadGroupIndex(const std::string& readGroupId) const = 0;
    // The index of the first known platform name that the upper-cased text
    // of an "RG" line's "PL" field contains; -1 when none. The same for every set.
    virtual int getPlatformIndex(const std::string& platform) const = 0;
    // Rewrites read.len entries of each quality array in place from the
    // tables (base qualities as numbers, insertion and deletion qualities as
    // Phred+33 letters); returns 0 and changes nothing for a read without
    // read group.
    virtual int recalibrate(Read& read, uint8_t* qualities, char* insertionQualities,
                            char* deletionQualities, const ReadGroupEntry& entry) const = 0;
};
