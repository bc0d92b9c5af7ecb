#pragma once
#include <memory>
#include <string>

#include "readdata/vcf/VCFCache.h"

// One training resource of the recalibration: a VCF of sites with the
// labels it gives the data points at its positions, and their prior.
struct TrainingSource {
    // A prior above this Phred value would make the log prior odds of a
    // point infinite (1 - 10^(-Q/10) rounds to 1 past about 159); larger
    // priors are taken as this one, with a warning.
    static constexpr double MAX_PRIOR = 150.0;

    // The source of path with the labels of text: "NAME,key=value,...",
    // keys known, training, bad, truth and consensus (each "true" or
    // "false") and prior (a number above 0). Opens the VCF. A text without
    // ",", with another key, another label value or a prior that is no
    // number above 0 throws std::invalid_argument naming the item; the
    // reader's failures pass on.
    static std::unique_ptr<TrainingSource> parse(const std::string& path, const std::string& text);
    // The labels and the file of text alone, without opening the VCF.
    static TrainingSource parseLabels(const std::string& text);

    // The same labels with a reader of its own over the same file, for an
    // engine; the copy must not outlive this source.
    std::unique_ptr<TrainingSource> copyForEngine() const;

    std::unique_ptr<VCFCache> reader;
    bool known = false;
    bool training = false;
    bool bad = false;
    bool truth = false;
    bool consensus = false;
    double prior = 0.0;  // Phred; 0 when the text sets none
    std::string name;
};
