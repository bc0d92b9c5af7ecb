#include "algo/onco/tnsnv/TNsnvSamples.h"

#include <stdexcept>

#include "readdata/bam/MergedBamHeader.h"

void assign_tnsnv_samples(const std::string& name, const std::vector<ReadGroup>& groups, bool detectPon,
                          TNsnvSamples& samples) {
    for (const ReadGroup& group : groups) {
        // A group without a sample would count as evidence of whichever side
        // its empty name matched.
        if (!group.sample || group.sample_no < 0)
            throw std::invalid_argument(name + ": read group " + (group.id ? group.id : "") +
                                        " has no sample name (SM)");
        const int32_t id = group.sample_no;
        if (id == samples.tumorId || id == samples.normalId) continue;
        if (detectPon || samples.tumorName == group.sample) {
            if (samples.tumorId >= 0) throw std::invalid_argument(name + ": multiple tumor sample id");
            samples.tumorId = id;
            if (samples.tumorName.empty()) samples.tumorName = group.sample;
        } else {
            if (samples.normalName != group.sample) throw std::invalid_argument(name + ": unmatched sample name");
            if (samples.normalId >= 0) throw std::invalid_argument(name + ": multiple normal sample id");
            samples.normalId = id;
        }
    }
    if (samples.tumorId < 0) throw std::invalid_argument(name + ": tumor sample id not initialized");
    if (!samples.normalName.empty() && samples.normalId < 0)
        throw std::invalid_argument(name + ": normal sample id not initialized");
}
