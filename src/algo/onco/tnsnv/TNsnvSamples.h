#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ReadGroup;

// Which sample of the read groups is the tumor and which the normal.
struct TNsnvSamples {
    std::string tumorName;   // empty: the first tumor group names it
    std::string normalName;  // empty: no normal sample
    int32_t tumorId = -1;    // sample numbers of the merged read header
    int32_t normalId = -1;
};

// Assigns every read group, in order, to the tumor (with detectPon, every
// group; else a group of the tumor name) or to the normal (a group of the
// normal name). Throws std::invalid_argument "<name>: <complaint>: " and
// the names given and held (SomaticSamples.h) for one name given for both,
// a group of another sample, a second tumor or normal sample, a group
// without a sample name, no tumor at all, and a normal name that no group
// has.
void assign_tnsnv_samples(const std::string& name, const std::vector<ReadGroup>& groups, bool detectPon,
                          TNsnvSamples& samples);
