#include "algo/onco/tnsnv/TNsnvSamples.h"

#include <stdexcept>

#include "algo/onco/SomaticSamples.h"
#include "readdata/bam/MergedBamHeader.h"

void assign_tnsnv_samples(const std::string& name, const std::vector<ReadGroup>& groups, bool detectPon,
                          TNsnvSamples& samples) {
    // Every refusal says what was given (detect_pon names the tumor from
    // the first group later) and what the inputs hold.
    const std::string givenTumor = samples.tumorName;
    auto refuse = [&](const std::string& complaint) {
        throw std::invalid_argument(name + ": " + complaint + ": " +
                                    samples_given_and_held(givenTumor, samples.normalName, groups));
    };
    // One name for both would make the normal's reads the tumor's.
    if (!samples.normalName.empty() && samples.normalName == samples.tumorName)
        refuse("the tumor and the normal sample are both " + samples.tumorName);
    for (const ReadGroup& group : groups) {
        // A group without a sample would count as evidence of whichever side
        // its empty name matched.
        if (!group.sample || !*group.sample || group.sample_no < 0)
            refuse(std::string("read group ") + (group.id ? group.id : "") + " has no sample name (SM)");
        const int32_t id = group.sample_no;
        if (id == samples.tumorId || id == samples.normalId) continue;
        if (detectPon || samples.tumorName == group.sample) {
            if (samples.tumorId >= 0) refuse("multiple tumor sample id");
            samples.tumorId = id;
            if (samples.tumorName.empty()) samples.tumorName = group.sample;
        } else {
            if (samples.normalName != group.sample)
                throw std::invalid_argument(
                    unmatched_sample_message(name, group, givenTumor, samples.normalName, groups));
            if (samples.normalId >= 0) refuse("multiple normal sample id");
            samples.normalId = id;
        }
    }
    if (samples.tumorId < 0) refuse("tumor sample id not initialized");
    if (!samples.normalName.empty() && samples.normalId < 0) refuse("normal sample id not initialized");
}
