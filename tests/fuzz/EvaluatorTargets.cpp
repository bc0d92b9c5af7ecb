/*
 * Feeds each line of a fuzz input that parses as a VCF record to the evaluators and throws
 * FuzzContractBroken when its type mask, ALT count or genotype tally breaks a bound. Each accepted
 * record is checked first, then counted against the accepted one before it, then that earlier one
 * is counted alone. The cells gather counts over the whole input and are printed once at the end.
 */
#include "fuzz/EvaluatorTargets.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algo/varcal/eval/Evaluators.h"
#include "algo/varcal/eval/TrackVariant.h"
#include "readdata/vcf/VCFCache.h"

namespace {
// Held by unique_ptr because side points at record and tally: handing the pointer on keeps their
// addresses, while copying or moving the struct would not.
struct ReadRecord {
    std::string text;
    VCFRecord record;
    GenotypeTally tally;
    TrackVariant side;
};

void check_side(const ReadRecord& read) {
    const TrackVariant& side = read.side;
    if (side.typeMask < 0 || side.typeMask > 15) throw FuzzContractBroken{"a type mask outside the four type bits"};
    if (side.altCount < 0) throw FuzzContractBroken{"a negative ALT allele count"};
    const GenotypeTally& tally = read.tally;
    if (tally.classes.empty()) throw FuzzContractBroken{"a record without a genotype class"};
    // The sum may fall short of the class count but not pass it: with three classes, tallies of 1,
    // 1, 0 and 2 make 4 and fail.
    const size_t counted = size_t(tally.noCalls + tally.homRefs + tally.homVars + tally.hets);
    if (counted > tally.classes.size()) throw FuzzContractBroken{"genotype tallies above the sample count"};
}
}  // namespace

void run_evaluation_records_target(ByteView input, FuzzContext&) {
    const std::string text(reinterpret_cast<const char*>(input.data()), input.size());
    uint64_t loci = 1000;
    const auto evaluators = makeEvaluators(&loci);
    std::vector<VariantEvaluator::Cell> cells(evaluators.size());
    std::unique_ptr<ReadRecord> previous;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto read = std::make_unique<ReadRecord>();
        read->text = text.substr(at, end - at);
        at = end + 1;
        // Cuts the line at its first NUL, so the size agrees with what a C string reader sees.
        read->text.resize(strnlen(read->text.c_str(), read->text.size()));
        if (read->text.empty() || read->text[0] == '#' || VCFCache::parseLine(read->record, read->text.data()) != 0)
            continue;
        read->tally.read(read->record);
        read->side = TrackVariant(&read->record, 0);
        read->side.genotypes = &read->tally;
        check_side(*read);
        VariantPair pair;
        pair.eval = read->side;
        if (previous) pair.comp = previous->side;
        (void)compareAlleles(pair.eval, pair.comp.record ? pair.comp : pair.eval);
        for (size_t e = 0; e < evaluators.size(); ++e) evaluators[e]->update(cells[e], pair);
        // The comparison record alone, as an unclaimed one is counted.
        if (previous) {
            VariantPair alone;
            alone.eval.track = 0;
            alone.comp = previous->side;
            for (size_t e = 0; e < evaluators.size(); ++e) evaluators[e]->update(cells[e], alone);
        }
        // Refused and header lines never get here, so the comparison is the last accepted record.
        // The older one is freed only now, after the updates that used its side.
        previous = std::move(read);
    }
    std::string rows;
    for (size_t e = 0; e < evaluators.size(); ++e) {
        if (!cells[e]) continue;
        for (int row = 0; row < evaluators[e]->getRowCount(); ++row) evaluators[e]->printRow(rows, *cells[e], row);
    }
}
