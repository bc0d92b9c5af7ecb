#pragma once
#include <string>
#include <vector>

struct ReadGroup;

// The end of a somatic caller's refusal of its samples: which tumor and
// normal sample it was given and which samples its inputs hold, so that a
// misspelt or missing name, a sample too many or an empty SM can be seen
// at once, for example
//   "--tumor_sample tumor1, no --normal_sample given; the inputs hold the samples tumor1, normal1"
// The samples are listed once each, in the order of their first read
// group; an empty name shows as "", a group without SM not at all.
std::string samples_given_and_held(const std::string& tumorName, const std::string& normalName,
                                   const std::vector<ReadGroup>& groups);

// "<caller>: unmatched sample name <sample> (read group <id>): " and the
// above: a read group that is neither the tumor nor the normal.
std::string unmatched_sample_message(const std::string& caller, const ReadGroup& group, const std::string& tumorName,
                                     const std::string& normalName, const std::vector<ReadGroup>& groups);
