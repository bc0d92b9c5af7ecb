/*
 * Words the refusal of a somatic caller's samples by setting the names given as options beside
 * those the read groups carry. unmatched_sample_message puts the offending read group in front and
 * leaves the rest to samples_given_and_held.
 */
#include "algo/onco/SomaticSamples.h"

#include <algorithm>

#include "readdata/bam/MergedBamHeader.h"

namespace {
std::string shown(const std::string& sample) { return sample.empty() ? "\"\"" : sample; }
}  // namespace

std::string samples_given_and_held(const std::string& tumorName, const std::string& normalName,
                                   const std::vector<ReadGroup>& groups) {
    std::string text = tumorName.empty() ? "no --tumor_sample given" : "--tumor_sample " + tumorName;
    text += normalName.empty() ? ", no --normal_sample given" : ", --normal_sample " + normalName;
    std::vector<std::string> held;
    // The null test must come first, because find compares the pointer as a string. The search
    // through the names held so far drops repeats and keeps first-seen order.
    for (const ReadGroup& group : groups)
        if (group.sample && std::find(held.begin(), held.end(), group.sample) == held.end())
            held.emplace_back(group.sample);
    if (held.empty()) return text + "; the inputs hold no sample";
    text += held.size() == 1 ? "; the inputs hold the sample " : "; the inputs hold the samples ";
    for (size_t i = 0; i < held.size(); ++i) text += (i ? ", " : "") + shown(held[i]);
    return text;
}

std::string unmatched_sample_message(const std::string& caller, const ReadGroup& group, const std::string& tumorName,
                                     const std::string& normalName, const std::vector<ReadGroup>& groups) {
    // Null pointers become empty strings, since a std::string cannot be built from null.
    return caller + ": unmatched sample name " + shown(group.sample ? group.sample : "") + " (read group " +
           (group.id ? group.id : "") + "): " + samples_given_and_held(tumorName, normalName, groups);
}
