/*
 * Builds training sources from their option text and duplicates them for engines. The text is cut
 * at its first comma into a name and key=value items, which set the labels and the prior; parse
 * then adds a reader over the VCF. A source made by parseLabels alone has no reader.
 */
#include "algo/varcal/TrainingSource.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>

#include "base/OptionNumbers.h"
#include "base/StringSplit.h"

TrainingSource TrainingSource::parseLabels(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) throw std::invalid_argument("cannot parse training data source " + text);
    TrainingSource source;
    source.name = text.substr(0, comma);
    std::map<std::string, std::string> items;
    split_key_values(text.c_str() + comma + 1, ",", "=", items);
    // Pairs each key with the member it sets, so that one check of the value serves all labels; a
    // new label needs a row here.
    const struct {
        const char* key;
        bool TrainingSource::*label;
    } labels[] = {{"known", &TrainingSource::known},
                  {"training", &TrainingSource::training},
                  {"bad", &TrainingSource::bad},
                  {"truth", &TrainingSource::truth},
                  {"consensus", &TrainingSource::consensus}};
    // The map yields its items sorted by key, so of several bad items the one refused is the first
    // by key, not by place in the text.
    for (const auto& [key, value] : items) {
        if (key.empty() && value.empty()) continue;  // ",," says nothing
        const auto label = std::find_if(std::begin(labels), std::end(labels),
                                        [&key](const auto& l) { return key == l.key; });
        if (label != std::end(labels)) {
            // "TRUE" or a bare "training" read as false would quietly drop
            // the resource's role.
            if (value != "true" && value != "false")
                throw std::invalid_argument("invalid " + key + "=" + value + " in training data source " + text +
                                            ": a label is true or false");
            source.*(label->label) = value == "true";
        } else if (key == "prior") {
            double prior = 0;
            // A Phred prior of 0 or less stands for a probability of 0: log
            // odds of minus infinity.
            if (!read_whole_double(value.c_str(), prior) || !(prior > 0))
                throw std::invalid_argument("invalid prior=" + value + " in training data source " + text +
                                            ": the prior must be a number above 0");
            source.prior = prior;
        } else {
            throw std::invalid_argument("unknown key " + key + " in training data source " + text +
                                        ": the keys are known, training, bad, truth, consensus and prior");
        }
    }
    // Checked after the loop, when the prior is settled: 200 becomes 150, while 150 passes without
    // a warning.
    if (source.prior > MAX_PRIOR) {
        fprintf(stderr, "Warning: the prior %g of training data source %s is too large; %g is taken instead\n",
                source.prior, source.name.c_str(), MAX_PRIOR);
        source.prior = MAX_PRIOR;
    }
    return source;
}

std::unique_ptr<TrainingSource> TrainingSource::parse(const std::string& path, const std::string& text) {
    // The labels are read before the VCF is opened, so a faulty text is refused without touching
    // the file.
    auto source = std::make_unique<TrainingSource>(parseLabels(text));
    source->reader = std::make_unique<VCFCache>(path.c_str());
    return source;
}

// The struct holds a unique_ptr and cannot be copied as a whole, so its members are copied one by
// one; a new member must be added here or engines will see its default. A source without a reader
// gives a copy without one.
std::unique_ptr<TrainingSource> TrainingSource::copyForEngine() const {
    auto copy = std::make_unique<TrainingSource>();
    copy->known = known;
    copy->training = training;
    copy->bad = bad;
    copy->truth = truth;
    copy->consensus = consensus;
    copy->prior = prior;
    copy->name = name;
    if (reader) copy->reader = std::make_unique<VCFCache>(*reader);
    return copy;
}
