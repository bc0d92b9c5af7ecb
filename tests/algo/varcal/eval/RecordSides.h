#pragma once
// Evaluation and comparison sides made from VCF data lines, as the engine
// makes them from the records it reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "algo/varcal/eval/TrackVariant.h"
#include "readdata/vcf/VCFCache.h"

namespace eval_test {
// One data line ("c1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1") as a side of a pair.
class RecordSide {
public:
    explicit RecordSide(const std::string& line, int track = 0) : text_(line) {
        EXPECT_EQ(VCFCache::parseLine(record_, text_.data()), 0) << line;
        tally_.read(record_);
        side_ = TrackVariant(&record_, track);
        side_.genotypes = &tally_;
    }
    RecordSide(const RecordSide&) = delete;
    RecordSide& operator=(const RecordSide&) = delete;

    const TrackVariant& side() const { return side_; }
    const GenotypeTally& tally() const { return tally_; }

private:
    std::string text_;
    VCFRecord record_;
    GenotypeTally tally_;
    TrackVariant side_;
};

// A site line of REF and ALT at c1:100 with the given FILTER and sample
// columns ("" for none).
inline std::string site(const std::string& ref, const std::string& alt, const std::string& samples = "0/1",
                        const std::string& filter = ".") {
    std::string line = "c1\t100\t.\t" + ref + "\t" + alt + "\t50\t" + filter + "\t.";
    if (!samples.empty()) line += "\tGT\t" + samples;
    return line;
}

// The pair of an evaluation line and, when given, a comparison line.
struct LinePair {
    std::unique_ptr<RecordSide> eval, comp;
    VariantPair pair;

    LinePair(const std::string& evalLine, const std::string& compLine) {
        if (!evalLine.empty()) {
            eval = std::make_unique<RecordSide>(evalLine);
            pair.eval = eval->side();
        } else {
            pair.eval.track = 0;
        }
        if (!compLine.empty()) {
            comp = std::make_unique<RecordSide>(compLine);
            pair.comp = comp->side();
        } else {
            pair.comp.track = 0;
        }
    }
};
}  // namespace eval_test
