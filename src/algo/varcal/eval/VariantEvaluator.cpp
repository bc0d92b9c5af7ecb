#include "algo/varcal/eval/VariantEvaluator.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "algo/varcal/eval/EvaluationReport.h"
#include "algo/varcal/eval/Evaluators.h"
#include "algo/varcal/eval/Stratifiers.h"
#include "algo/varcal/eval/VariantEvaluatorEngine.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/StringFormat.h"
#include "base/UnknownOption.h"
#include "readdata/vcf/VCFCache.h"
#include "readdata/vcf/VcfFile.h"

namespace {
enum Option { OPT_COMP = 1, OPT_EVAL, OPT_NAME };

const struct option evaluator_options[] = {
    {"dbsnp", required_argument, nullptr, 'd'},
    {"known", required_argument, nullptr, 'k'},
    {"comp", required_argument, nullptr, OPT_COMP},
    {"eval", required_argument, nullptr, OPT_EVAL},
    {"name", required_argument, nullptr, OPT_NAME},
    {nullptr, 0, nullptr, 0},
};

using Tracks = std::vector<std::pair<std::string, std::string>>;  // (name, path) in command-line order
}  // namespace

VariantEvaluator::VariantEvaluator(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    parseOptions(argc, argv);
    checkTrackNames();
    const int positional = argc - optind;
    if (positional < 1) throw std::invalid_argument(name + ": missing output file");
    if (positional > 1) throw std::invalid_argument(name + ": extra argument after output");
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (evalPaths.empty()) throw std::invalid_argument(name + ": no evaluation track");
    // Without a comparison track no pair has a stratum to be counted in: the
    // report would have tables without rows and pass for a finished one.
    if (compPaths.empty())
        throw std::invalid_argument(name + ": no comparison track; give one with -d or --comp");
    outputPath = output_argument(argv[optind]);
    for (const std::string& path : evalPaths) {
        evalReaders.push_back(std::make_unique<VCFCache>(path.c_str()));
        requireVcfRecordsInReference(ctx->ref, *evalReaders.back(), name);
    }
    for (size_t i = 0; i < compPaths.size(); ++i) {
        compReaders.push_back(std::make_unique<VCFCache>(compPaths[i].c_str()));
        if (int(i) != dbsnpComp) requireVcfRecordsInReference(ctx->ref, *compReaders.back(), name);
    }
}

VariantEvaluator::~VariantEvaluator() = default;

void VariantEvaluator::parseOptions(int argc, char** argv) {
    Tracks evals, comps;
    std::set<std::string> knownNames;
    const char* trackName = nullptr;  // of the last --name
    bool dbsnpGiven = false;
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    for (int c; (c = getopt_long(argc, argv, "d:k:", evaluator_options, nullptr)) != -1;) {
        switch (c) {
            // dbSNP is a whole-genome file: contigs the reference lacks are
            // expected there.
            case 'd':
                dbsnpGiven = true;
                addTrack(comps, "dbsnp", optarg, "comparison", false);
                break;
            case 'k': knownNames.insert(optarg); break;
            case OPT_COMP: addTrack(comps, trackName ? trackName : "comp", optarg, "comparison", true); break;
            case OPT_EVAL: addTrack(evals, trackName ? trackName : "eval", optarg, "evaluation", true); break;
            case OPT_NAME: trackName = optarg; break;
            default: throw unknown_option(name, c, argc, argv, "d:k:", evaluator_options);
        }
    }
    orderTracks(comps, compNames, compPaths);
    orderTracks(evals, evalNames, evalPaths);
    for (size_t i = 0; i < compNames.size(); ++i) {
        if (knownNames.count(compNames[i])) knownComps.insert(int(i));
        // No other track has the name of -d's.
        if (dbsnpGiven && compNames[i] == "dbsnp") dbsnpComp = int(i);
    }
}

// A track whose contigs do not fit the reference is refused as it comes. A
// second track of a name is refused too: it would silently stand in for the
// first, whose file would go unevaluated while the report looks complete.
void VariantEvaluator::addTrack(Tracks& tracks, const std::string& trackName, const char* path, const char* kind,
                                bool reportMissing) {
    requireVcfContigsFit(ctx->ref, path, name, reportMissing);
    for (const auto& track : tracks)
        if (track.first == trackName)
            throw std::invalid_argument(name + ": two " + kind + " tracks named " + trackName +
                                        "; give each its own --name");
    tracks.emplace_back(trackName, path);
}

// A track's name is a column of every report row: a tab in it would give
// the row one column more than its header, a line break would cut it.
void VariantEvaluator::checkTrackNames() const {
    for (const std::vector<std::string>* names : {&compNames, &evalNames})
        for (const std::string& trackName : *names)
            if (trackName.find_first_of("\t\n\r") != std::string::npos)
                throw std::invalid_argument(name + ": invalid --name \"" + escaped_text(trackName) +
                                            "\": a tab or a line break in it would break the report's rows");
}

void VariantEvaluator::orderTracks(Tracks& tracks, std::vector<std::string>& names, std::vector<std::string>& paths) {
    std::sort(tracks.begin(), tracks.end());
    for (auto& [trackName, path] : tracks) {
        names.push_back(trackName);
        paths.push_back(path);
    }
}

void VariantEvaluator::list_files(RunInputFiles& files) const {
    for (const std::string& path : evalPaths) files.add_indexed_vcf_input(path);
    for (const std::string& path : compPaths) files.add_indexed_vcf_input(path);
    files.add_output(outputPath, name + " output");
}

// The run mode is checked here: a sharded run counts only its shards, and
// its report would read as the whole genome's.
void VariantEvaluator::setup() {
    Algo::setup();
    std::vector<char> known(compNames.size(), 0);
    for (int track : knownComps) known[size_t(track)] = 1;
    stratifiers.push_back(std::make_unique<CompRod>(compNames));
    stratifiers.push_back(std::make_unique<EvalRod>(evalNames));
    stratifiers.push_back(std::make_unique<JexlExpression>());
    stratifiers.push_back(std::make_unique<Novelty>(std::move(known)));
    evaluators = makeEvaluators(&totals.processedLoci);
    size_t combinations = 1;
    for (const auto& stratifier : stratifiers) {
        strata.push_back(stratifier->getStrata());
        combinations *= strata.back().size();
    }
    cellCount = int(evaluators.size() * combinations);
    totals.cells.resize(size_t(cellCount));
    if (!report_.open(outputPath, "w")) {
        perror(outputPath.c_str());
        throw std::invalid_argument(name + ": failed to open output file");
    }
}

void VariantEvaluator::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    Result& piece = static_cast<Result&>(*result);
    totals.processedLoci += piece.processedLoci;
    const size_t evaluatorCount = evaluators.size();
    for (size_t i = 0; i < piece.cells.size(); ++i) {
        if (!piece.cells[i]) continue;
        if (!totals.cells[i])
            totals.cells[i] = std::move(piece.cells[i]);
        else
            evaluators[i % evaluatorCount]->merge(totals.cells[i], piece.cells[i]);
    }
}

std::unique_ptr<Algo::Engine> VariantEvaluator::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<Engine>(engineCtx, this);
}

void VariantEvaluator::close() {
    const std::string text = formatEvaluationReport(*this);
    report_.write(text.data(), text.size());
    report_.close();
}

// The driver removes the report the run created.
void VariantEvaluator::discard() { report_.release(); }

void register_variant_evaluator() { static TemplateAlgoBuilder<VariantEvaluator> builder("VariantEvaluator"); }
