/*
 * Turns command-line options into a variant quality recalibration and runs it once the traversal
 * has gathered every point. The constructor parses and checks the options and seeds the generator,
 * setup opens the readers, engines hand back their points through merge, and finish trains the
 * models and writes the outputs. A good model is fitted on the training points, its lowest-scoring
 * points train a bad model, and the two together score the calls. The steps pass raw pointers into
 * the data vector, which must not grow or be reordered once recalibrate has begun. They also share
 * one random generator, so moving a step that draws from it changes the results of a seeded run.
 */
#include "algo/varcal/VarCal.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "algo/varcal/GaussianMixtureModel.h"
#include "base/OptionNumbers.h"
#include "base/ProfileStat.h"
#include "base/QuietGetopt.h"
#include "base/RunInputFiles.h"
#include "base/UnknownOption.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VcfFile.h"

namespace {
// Codes start at 1 and end at 33, below the '?' (63) that getopt_long returns for a bad option and
// the 'v' (118) of -v, so no case of the parsing switch can clash.
enum Option {
    OPT_VAR_TYPE = 1,
    OPT_RESOURCE,
    OPT_RESOURCE_PARAM,
    OPT_AGGREGATE_DATA,
    OPT_ANNOTATION,
    OPT_TRANCHE,
    OPT_ALL_POLY,
    OPT_IGNORE_INPUT_FILTERS,
    OPT_MAX_GAUSSIANS,
    OPT_MAX_NEG_GAUSSIANS,
    OPT_SRAND,
    OPT_CONSISTENT,
    OPT_PARTSIZE,
    OPT_SHRINKAGE,
    OPT_DIRICHLET,
    OPT_PRIOR_COUNTS,
    OPT_MAX_MQ,
    OPT_KMEANS_ITER,
    OPT_MAX_ITER,
    OPT_MIN_ITER,
    OPT_MIN_BAD_VARIANTS,
    OPT_STD_THRESH,
    OPT_PROB_TOL,
    OPT_MIN_ACCEPT_LOD,
    OPT_BAD_LOD_THRESH,
    OPT_TRANCHES_FILE,
    OPT_PLOT_SAMPLE_SIZE,
    OPT_PLOT_SIMU_STEPS,
    OPT_PLOT_FILE,
    OPT_TARGET_TITV,
    OPT_ITER_FOR_MARGINAL,
    OPT_ITER_FOR_MARGINAL_MODE,
    OPT_NTHR,
};

// With a null flag pointer getopt_long returns the last column, so --vcf and -v reach the same
// case. The row of zeros ends the table and must stay last; a new option needs a row here, an
// Option code and a case in parseOptions.
const struct option varcal_options[] = {
    {"vcf", required_argument, nullptr, 'v'},
    {"var_type", required_argument, nullptr, OPT_VAR_TYPE},
    {"resource", required_argument, nullptr, OPT_RESOURCE},
    {"resource_param", required_argument, nullptr, OPT_RESOURCE_PARAM},
    {"aggregate_data", required_argument, nullptr, OPT_AGGREGATE_DATA},
    {"annotation", required_argument, nullptr, OPT_ANNOTATION},
    {"tranche", required_argument, nullptr, OPT_TRANCHE},
    {"all_poly", required_argument, nullptr, OPT_ALL_POLY},
    {"ignore_input_filters", required_argument, nullptr, OPT_IGNORE_INPUT_FILTERS},
    {"max_gaussians", required_argument, nullptr, OPT_MAX_GAUSSIANS},
    {"max_neg_gaussians", required_argument, nullptr, OPT_MAX_NEG_GAUSSIANS},
    {"srand", required_argument, nullptr, OPT_SRAND},
    {"consistent", required_argument, nullptr, OPT_CONSISTENT},
    {"partsize", required_argument, nullptr, OPT_PARTSIZE},
    {"shrinkage", required_argument, nullptr, OPT_SHRINKAGE},
    {"dirichlet", required_argument, nullptr, OPT_DIRICHLET},
    {"prior_counts", required_argument, nullptr, OPT_PRIOR_COUNTS},
    {"max_mq", required_argument, nullptr, OPT_MAX_MQ},
    {"kmeans_iter", required_argument, nullptr, OPT_KMEANS_ITER},
    {"max_iter", required_argument, nullptr, OPT_MAX_ITER},
    {"min_iter", required_argument, nullptr, OPT_MIN_ITER},
    {"min_bad_variants", required_argument, nullptr, OPT_MIN_BAD_VARIANTS},
    {"std_thresh", required_argument, nullptr, OPT_STD_THRESH},
    {"prob_tol", required_argument, nullptr, OPT_PROB_TOL},
    {"min_accept_lod", required_argument, nullptr, OPT_MIN_ACCEPT_LOD},
    {"bad_lod_thresh", required_argument, nullptr, OPT_BAD_LOD_THRESH},
    {"tranches_file", required_argument, nullptr, OPT_TRANCHES_FILE},
    {"plot_sample_size", required_argument, nullptr, OPT_PLOT_SAMPLE_SIZE},
    {"plot_simu_steps", required_argument, nullptr, OPT_PLOT_SIMU_STEPS},
    {"plot_file", required_argument, nullptr, OPT_PLOT_FILE},
    {"target_titv", required_argument, nullptr, OPT_TARGET_TITV},
    {"iter_for_marginal", required_argument, nullptr, OPT_ITER_FOR_MARGINAL},
    {"iter_for_marginal_mode", required_argument, nullptr, OPT_ITER_FOR_MARGINAL_MODE},
    {"nthr", required_argument, nullptr, OPT_NTHR},
    {nullptr, 0, nullptr, 0},
};

// Used when --srand is not given, so that such runs start from the same generator state; only an
// explicit 0 asks for a drawn seed.
constexpr int64_t DEFAULT_SEED = 47382911;
// Serves as the bound for options that must be finite and, in selectBadPoints, as the test that a
// score is not infinite.
constexpr double LARGEST = std::numeric_limits<double>::max();
// These two stand in for a negative max_gaussians: VAR_INDEL takes the smaller one, any other
// variant type this one.
constexpr int32_t DEFAULT_GAUSSIANS = 8;
constexpr int32_t DEFAULT_INDEL_GAUSSIANS = 4;
// Bounds far above what a real run needs (the defaults are 8 components,
// 100 k-means rounds, 150 fitting iterations, 20 draws, 60 plot steps):
// past them a mistyped number only runs out of memory or time, and most
// of them only after the whole traversal.
constexpr int32_t MAX_COMPONENTS = 100;
constexpr int32_t MAX_ROUNDS = 1000;  // k-means rounds and fitting iterations
constexpr int32_t MAX_MARGINAL_DRAWS = 1000;
constexpr int32_t MAX_PLOT_STEPS = 200;  // a grid of 201 x 201 points per pair of annotations

// A setting in a message, as the user would type it.
std::string formatNumber(double value) {
    // %g keeps six significant digits, so even the longest result, such as -1.79769e+308, fits
    // well within the buffer.
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

// The parameters of one component over n annotations: its mean and its
// symmetric covariance.
size_t componentParameters(size_t n) { return n + n * (n + 1) / 2; }
}  // namespace

// Parsing comes first because it fills the fields that the later checks read and leaves optind at
// the output argument. Anything missing or inconsistent throws std::invalid_argument here, before
// any traversal.
VarCal::VarCal(ShardContext* ctx, int argc, char** argv) : Algo(ctx, argv[0]) {
    int64_t seed = DEFAULT_SEED;
    std::string pendingResource;
    parseOptions(argc, argv, seed, pendingResource);
    // A name still pending after the last option means that a --resource had no --resource_param
    // after it.
    if (!pendingResource.empty()) throw std::invalid_argument(name + ": --resource_param need follow --resource");
    // Resolved only after parsing, since --var_type may come after --max_gaussians on the command
    // line.
    if (params.max_gaussians < 0)
        params.max_gaussians = varType == VAR_INDEL ? DEFAULT_INDEL_GAUSSIANS : DEFAULT_GAUSSIANS;
    fprintf(stderr, "maxGaussians = %d\n", params.max_gaussians);
    // optind now indexes the first argument that is no option; exactly one must be left, the
    // output path.
    const int left = argc - optind;
    if (left < 1) throw std::invalid_argument(name + ": missing output file");
    if (left > 1) throw std::invalid_argument(name + ": extra argument after output");
    if (!ctx->ref) throw std::invalid_argument(name + ": missing reference");
    if (vcfPath.empty()) throw std::invalid_argument(name + ": missing input vcf file");
    if (sourceSpecs.empty()) throw std::invalid_argument(name + ": missing options --resource and --resource_param");
    if (tranchesPath.empty()) throw std::invalid_argument(name + ": missing option --tranches_file");
    if (annotationNames.empty()) throw std::invalid_argument(name + ": missing option --annotation");
    checkParams();
    outputPath = output_argument(argv[optind]);
    ctx->ref->getContigs(contigs, contigIndex);
    seedGenerator(seed);
}

VarCal::~VarCal() = default;

// Stores each option in its field, with two exceptions: the seed goes back to the caller, and so
// does a --resource still waiting for its --resource_param. Rules that tie two options together
// are left to the constructor and checkParams, because options may come in any order.
void VarCal::parseOptions(int argc, char** argv, int64_t& seed, std::string& pendingResource) {
    const QuietGetopt quiet;
    optind = 0;  // glibc restarts its scanner fully only from 0
    // Reads the global optarg, so it is valid only inside the getopt loop; without a second
    // argument it sets no lower limit.
    auto int32 = [this](const char* option, int32_t lowest = INT32_MIN) {
        return option_int(name, option, optarg, lowest);
    };
    // A count with a bound that the message names.
    auto count = [this](const char* option, int32_t lowest, int32_t most) {
        // The lower bound is left to option_int; only the upper one is checked here, so that the
        // message can state it.
        const int32_t value = option_int(name, option, optarg, lowest);
        if (value > most)
            throw std::invalid_argument(name + ": invalid " + option + " " + optarg + ": at most " +
                                        std::to_string(most));
        return value;
    };
    // Finite: an infinite prior weight, tolerance or cap gives NaN or
    // infinite model values.
    auto real = [this](const char* option) { return option_double(name, option, optarg, -LARGEST, LARGEST); };
    // A prior weight: at 0 or below the fit divides by 0 or takes the
    // digamma function at its poles.
    auto weight = [&real, this](const char* option) {
        const double value = real(option);
        // Written as a negation so that a NaN would be refused too, as it fails every comparison.
        if (!(value > 0))
            throw std::invalid_argument(name + ": invalid " + option + " " + optarg + ": must be above 0");
        return value;
    };
    for (int c; (c = getopt_long(argc, argv, "v:", varcal_options, nullptr)) != -1;) {
        switch (c) {
            case 'v':
                vcfPath = optarg;
                requireVcfContigsFit(ctx->ref, optarg, name, true);
                break;
            case OPT_VAR_TYPE: setVarType(optarg); break;
            case OPT_RESOURCE:
                // A second --resource before the first has its --resource_param would overwrite
                // the pending name, so it is refused.
                if (!pendingResource.empty())
                    throw std::invalid_argument(name + ": --resource_param need follow --resource");
                requireVcfContigsFit(ctx->ref, optarg, name, false);
                pendingResource = optarg;
                // An empty name would read as "nothing pending".
                if (pendingResource.empty()) throw std::invalid_argument(name + ": empty --resource file name");
                break;
            case OPT_RESOURCE_PARAM:
                if (pendingResource.empty())
                    throw std::invalid_argument(name + ": --resource_param need follow --resource");
                // The pair keeps command-line order, which setup follows when it builds the
                // sources.
                sourceSpecs.emplace_back(std::move(pendingResource), optarg);
                // A moved-from string has an unspecified value, and emptiness is what marks that
                // nothing is pending, so it must be cleared explicitly.
                pendingResource.clear();
                break;
            case OPT_AGGREGATE_DATA:
                requireVcfContigsFit(ctx->ref, optarg, name, false);
                aggregatePaths.emplace_back(optarg);
                break;
            case OPT_ANNOTATION:
                // A repeated name would add the same dimension twice. The comparison is exact, so
                // names that differ in case count as different.
                for (const std::string& given : annotationNames)
                    if (given == optarg) throw std::invalid_argument(name + ": --annotation " + optarg + " duplicated");
                annotationNames.emplace_back(optarg);
                break;
            // The accepted range includes its ends, so the lower end is the smallest double above
            // 0: 0 is refused and 100 accepted. Each use of the option adds one level.
            case OPT_TRANCHE:
                // A truth sensitivity in percent, above 0.
                trancheLevels.push_back(option_double(name, "tranche", optarg, std::nextafter(0.0, 1.0), 100));
                break;
            // Only the exact text "true" switches this on; "TRUE" or "1" switches it off without
            // an error.
            case OPT_ALL_POLY: allPoly = strcmp(optarg, "true") == 0; break;
            case OPT_IGNORE_INPUT_FILTERS: addFilterNames(optarg, ignoredFilters); break;
            case OPT_MAX_GAUSSIANS:
                // A negative count asks for the default of the variant type.
                params.max_gaussians = count("max_gaussians", INT32_MIN, MAX_COMPONENTS);
                // Zero lies between the negative values that mean "default" and the real counts,
                // so the lower limit passed to count cannot exclude it.
                if (params.max_gaussians == 0) throw std::invalid_argument(name + ": invalid max_gaussians 0");
                break;
            // An upper limit only: recalibrate never gives the bad model more components than the
            // good one.
            case OPT_MAX_NEG_GAUSSIANS: params.max_neg_gaussians = count("max_neg_gaussians", 1, MAX_COMPONENTS); break;
            case OPT_SRAND: seed = option_int64(name, "srand", optarg); break;
            case OPT_CONSISTENT: params.consistent = int32("consistent"); break;
            case OPT_PARTSIZE: params.partsize = int32("partsize", 1); break;
            case OPT_SHRINKAGE: params.shrinkage = weight("shrinkage"); break;
            case OPT_DIRICHLET: params.dirichlet = weight("dirichlet"); break;
            case OPT_PRIOR_COUNTS: params.prior_counts = real("prior_counts"); break;
            case OPT_MAX_MQ: params.max_mq = real("max_mq"); break;
            case OPT_KMEANS_ITER: params.kmeans_iter = count("kmeans_iter", INT32_MIN, MAX_ROUNDS); break;
            case OPT_MAX_ITER: params.max_iter = count("max_iter", 1, MAX_ROUNDS); break;
            case OPT_MIN_ITER: params.min_iter = int32("min_iter", 1); break;
            case OPT_MIN_BAD_VARIANTS: int32("min_bad_variants"); break;
            // Infinite: no point is an outlier.
            case OPT_STD_THRESH: params.std_thresh = option_double(name, "std_thresh", optarg); break;
            case OPT_PROB_TOL: params.prob_tol = real("prob_tol"); break;
            case OPT_MIN_ACCEPT_LOD: params.min_accept_lod = real("min_accept_lod"); break;
            case OPT_BAD_LOD_THRESH: params.bad_lod_thresh = real("bad_lod_thresh"); break;
            case OPT_TRANCHES_FILE: tranchesPath = optarg; break;
            case OPT_PLOT_SAMPLE_SIZE: plotSampleSize = int32("plot_sample_size", 0); break;
            case OPT_PLOT_SIMU_STEPS: plotSimuSteps = count("plot_simu_steps", 1, MAX_PLOT_STEPS); break;
            case OPT_PLOT_FILE: plotPath = optarg; break;
            case OPT_TARGET_TITV: targetTiTv = real("target_titv"); break;
            case OPT_ITER_FOR_MARGINAL:
                params.iter_for_marginal = count("iter_for_marginal", 1, MAX_MARGINAL_DRAWS);
                break;
            case OPT_ITER_FOR_MARGINAL_MODE: params.iter_for_marginal_mode = int32("iter_for_marginal_mode"); break;
            case OPT_NTHR: params.nthr = int32("nthr"); break;
            default: throw unknown_option(name, c, argc, argv, "v:", varcal_options);
        }
    }
}

void VarCal::setVarType(const char* text) {
    varType = parseVarType(name, text);
    varTypeName = text;
}

// Holds the rules that involve two options at once, so it must run after all of them are parsed,
// and after the constructor has refused an empty annotation list: with none, dimension - 1 in the
// message would wrap around.
void VarCal::checkParams() const {
    // Equal values pass, which fixes the number of iterations at one value.
    if (params.min_iter > params.max_iter)
        throw std::invalid_argument(name + ": invalid min_iter " + std::to_string(params.min_iter) +
                                    ": above max_iter " + std::to_string(params.max_iter));
    // The precision's prior degrees of freedom must exceed the dimension
    // less one, or its Wishart prior has no density.
    const size_t dimension = annotationNames.size();
    // With 5 annotations the value must be above 4: 4 is refused and 4.5 accepted.
    if (!(params.prior_counts > double(dimension) - 1)) {
        throw std::invalid_argument(name + ": invalid prior_counts " + formatNumber(params.prior_counts) +
                                    ": must be above " +
                                    std::to_string(dimension - 1) + ", the number of annotations less one");
    }
}

// A seed of 0 is replaced by one from readRandomSeed. A failure there is rethrown as
// std::invalid_argument, the type that the constructor's other refusals use.
void VarCal::seedGenerator(int64_t seed) {
    if (seed == 0) {
        try {
            seed = JavaUtil::readRandomSeed();
        } catch (const std::runtime_error& e) {
            throw std::invalid_argument(name + ": " + e.what());
        }
    }
    random = std::make_unique<JavaUtil::Random>(seed);
    // The skipped steps are part of the sequence a seed stands for; changing their number changes
    // every later draw of a seeded run.
    random->skip(JavaUtil::Random::WARM_UP_STEPS);
}

// Names every file the run reads or writes. plotPath may be empty here, as --plot_file is
// optional, while the constructor has made sure of the other paths.
void VarCal::list_files(RunInputFiles& files) const {
    files.add_indexed_vcf_input(vcfPath);
    for (const auto& [path, text] : sourceSpecs) files.add_indexed_vcf_input(path);
    for (const std::string& path : aggregatePaths) files.add_indexed_vcf_input(path);
    files.add_output(outputPath, name + " output");
    // Saving either index removes the other kind beside the output.
    files.add_output(outputPath + ".tbi", name + " output");
    files.add_output(outputPath + ".idx", name + " output");
    files.add_output(tranchesPath, name + " --tranches_file");
    files.add_output(plotPath, name + " --plot_file");
}

void VarCal::setup() {
    // Only traversal: a shard would fit a model of its own part of the call
    // set and write files that look complete.
    Algo::setup();
    for (const std::string& path : aggregatePaths) aggregateReaders.push_back(std::make_unique<VCFCache>(path.c_str()));
    for (const auto& [path, text] : sourceSpecs) sources.push_back(TrainingSource::parse(path, text));
    if (!vcfPath.empty()) {
        vcfReader = std::make_unique<VCFCache>(vcfPath.c_str());
        requireVcfRecordsInReference(ctx->ref, *vcfReader, name);
    }
}

// Takes over the points of one piece, appending them in the order in which merge is called. A
// result of another type, or a null one, is ignored.
void VarCal::merge(const ShardPiece*, std::unique_ptr<Algo::Result> result) {
    auto* piece = dynamic_cast<Result*>(result.get());
    if (!piece) return;
    // Each kind in genome order, the aggregate points apart: interleaved
    // by piece, the order of the points, and with it the model's random
    // start, would depend on the piece size.
    for (VariantDatum& point : piece->data) (point.aggre ? aggregateData : data).push_back(std::move(point));
}

// Puts the aggregate points after all the calls of the input. It must run after the last merge and
// before any pointer into data is taken, since the insertion may reallocate the vector.
void VarCal::joinAggregatePoints() {
    data.insert(data.end(), std::make_move_iterator(aggregateData.begin()), std::make_move_iterator(aggregateData.end()));
    aggregateData.clear();
}

// The engine keeps a pointer to this object, which therefore has to outlive it.
std::unique_ptr<Algo::Engine> VarCal::create_engine(ShardContext* engineCtx, int) {
    return std::make_unique<Engine>(engineCtx, this);
}

// Runs the whole model stage after the last merge. An error is not thrown from here but kept as
// text in failure, which close then throws; only running out of memory passes straight through.
void VarCal::finish() {
    joinAggregatePoints();
    fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data.size()));
    try {
        prepareAnnotations();
        recalibrate();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The writers refuse an output they cannot create with
        // std::invalid_argument, as an option would be refused.
        failure = e.what();
    }
    // The readers stay until the algorithm goes: a Walker may release its
    // engines, whose readers read through these, after the last merge.
}

// Reports what finish caught. Whatever type the error had, it leaves here as std::runtime_error,
// so a writer's std::invalid_argument is not taken for a bad option.
void VarCal::close() {
    if (!failure.empty()) throw std::runtime_error(failure);
}

void VarCal::prepareData() {
    markMissing();
    static ProfileStat* const normalizeStat = get_profile_stat("vqsr::normalizeData");
    ScopedTimer normalizeTimer(normalizeStat);
    // This is the generator that the models and the plot sample use later, so any draw made here
    // shifts theirs.
    normalizeData(*random);
}

// The order is fixed by what each step leaves behind: prepareData comes before the training points
// are picked, the good model's scores choose the bad training set, and both models must be fitted
// before culprits are found and files written.
void VarCal::recalibrate() {
    static ProfileStat* const recalibrateStat = get_profile_stat("vqsr::recalibrate");
    ScopedTimer timer(recalibrateStat);
    // An empty call set ends as a success, unlike a call set with points but no usable training
    // point, which throws further down.
    if (data.empty()) {
        // Nothing to score: the outputs say so with their headers alone.
        writeRecalFile({});
        createTranches({});
        fputs("could not find training data. Skip the recalibration.\n", stderr);
        return;
    }
    prepareData();
    std::vector<Datum*> positive;
    for (VariantDatum& point : data)
        if (point.training && !point.outlier) positive.push_back(&point);
    // Too few points only warn here. The minimum is clamped at 0 because a negative one, converted
    // to size_t, would become huge and always trigger the warning.
    fprintf(stderr, "positive training data size %lu%s\n", static_cast<unsigned long>(positive.size()),
            positive.size() < size_t(std::max(params.min_training_variants, 0))
                ? " (Wanring: too few training variants sites!)"
                : "");
    // Without a point the model's sums are 0 / 0: every score would be NaN.
    if (positive.empty())
        throw std::runtime_error("VarCal failed: no training data: every point at a training site has an annotation "
                                 "beyond --std_thresh " + formatNumber(params.std_thresh) +
                                 " standard deviations");
    checkTrainingSetSize("good training set (points at training sites)", positive.size(), params.max_gaussians,
                         "--max_gaussians", "give more calls at training sites or fewer annotations");
    const int n = int(annotationNames.size());
    GaussianMixtureModel good(params.max_gaussians, n, &params, random.get());
    good.pool = ctx->pool;
    trainGoodModel(good, positive);
    std::vector<Datum*> negative;
    std::vector<VariantDatum*> scored;
    selectBadPoints(negative, scored);
    // A vector of VariantDatum pointers does not convert to one of Datum pointers, so this is a
    // copy in the same order; both lists point at the same objects.
    const std::vector<Datum*> scoredData(scored.begin(), scored.end());
    // With 4 negative and 2 positive components allowed, the bad model gets 2. selectBadPoints
    // checks the training set size against the same minimum, so the two expressions must stay
    // alike.
    GaussianMixtureModel bad(std::min(params.max_neg_gaussians, params.max_gaussians), n, &params, random.get());
    bad.pool = ctx->pool;
    trainBadModel(bad, negative, scoredData);
    findCulprit(scoredData, &good, &bad);
    writeRecalFile(scored);
    createTranches(scored);
    // Shuffles positive and negative in place, so it has to follow both fits, whose random start
    // depends on the order of the points.
    const std::vector<VariantDatum*> sample = drawPlotSample(positive, negative);
    if (!plotPath.empty()) writePlotFile(sample, good, bad);
}

// Fits on the training points alone, then scores every point. The score is left in each point's
// lod, where selectBadPoints reads it.
void VarCal::trainGoodModel(GaussianMixtureModel& good, const std::vector<Datum*>& positive) {
    static ProfileStat* const goodStat = get_profile_stat("vqsr::trainGoodModel");
    ScopedTimer goodTimer(goodStat);
    good.fit(positive);
    // Every point, aggregate or not: the bad training set is chosen from all.
    std::vector<Datum*> all;
    all.reserve(data.size());
    for (VariantDatum& point : data) all.push_back(&point);
    good.evaluateData(all, false);
    if (!good.isValid())
        throw std::runtime_error("VarCal failed: the good model gave a point a score that is not a number");
}

// Splits the points in one pass, in data order, using the lod that the good model has just set.
// The two lists overlap: a low-scoring call lands in both, a low-scoring aggregate point only in
// negative, and an outlier that is a call only in scored.
void VarCal::selectBadPoints(std::vector<Datum*>& negative, std::vector<VariantDatum*>& scored) {
    // The comparison is strict: with a threshold of -5, a lod of -7.2 is taken and exactly -5 is
    // not. The fabs test keeps out minus infinity, which would otherwise be below any threshold. A
    // training point can be picked as well.
    for (VariantDatum& point : data) {
        // NaN is below no threshold.
        if (!point.outlier && std::fabs(point.lod) <= LARGEST && point.lod < params.bad_lod_thresh) {
            // drawPlotSample reads this mark to keep the point out of the unlabelled group.
            point.bad = true;
            negative.push_back(&point);
        }
        // Aggregate points may help to train the models, but they get no line in the recalibration
        // file and do not count toward the tranches.
        if (!point.aggre) scored.push_back(&point);
    }
    fprintf(stderr, "negative training data size %lu\n", static_cast<unsigned long>(negative.size()));
    // None make no model at all; a few make one whose scores are absurd.
    if (negative.empty())
        throw std::runtime_error("VarCal failed: no bad training points (good-model score below --bad_lod_thresh " +
                                 formatNumber(params.bad_lod_thresh) + "); raise --bad_lod_thresh toward 0");
    checkTrainingSetSize("bad training set (good-model score below --bad_lod_thresh " +
                             formatNumber(params.bad_lod_thresh) + ")",
                         negative.size(), std::min(params.max_neg_gaussians, params.max_gaussians),
                         "--max_neg_gaussians", "raise --bad_lod_thresh toward 0");
}

// Throws when a model would have more free parameters than training points. The message suggests
// the largest component count the points could support, if there is one, followed by the caller's
// other advice.
void VarCal::checkTrainingSetSize(const std::string& set, size_t points, int components, const char* componentOption,
                                  const char* otherwise) const {
    // For 5 annotations this is 5 means plus 15 covariance terms, 20 in all, so 8 components need
    // 160 points.
    const size_t each = componentParameters(annotationNames.size());
    const size_t needed = size_t(components) * each;
    if (points >= needed) return;
    // Rounds down, and is below components because points is below needed. With 20 parameters
    // each, 100 points support 5 components, while 15 support none, and the advice to lower the
    // count is then dropped.
    const size_t supported = points / each;
    std::string advice = otherwise;
    if (supported > 0)
        advice = "lower " + std::string(componentOption) + " to " + std::to_string(supported) + ", or " + advice;
    throw std::runtime_error("VarCal failed: the " + set + " has " + std::to_string(points) +
                             " points, fewer than the " + std::to_string(needed) + " parameters of its " +
                             std::to_string(components) + (components == 1 ? " component" : " components") +
                             " over " + std::to_string(annotationNames.size()) + " annotations (" +
                             std::to_string(each) + " each); " + advice);
}

// Fits on the negative points but evaluates only the scored calls, as the recalibration file and
// the tranches are made from those alone. The good model must have scored them first.
void VarCal::trainBadModel(GaussianMixtureModel& bad, const std::vector<Datum*>& negative,
                           const std::vector<Datum*>& scored) {
    static ProfileStat* const badStat = get_profile_stat("vqsr::trainBadModel");
    ScopedTimer badTimer(badStat);
    bad.fit(negative);
    bad.evaluateData(scored, true);
    if (!bad.isValid())
        throw std::runtime_error("VarCal failed: the bad model gave a point a score that is not a number");
}

// Takes up to plotSampleSize points from each of three groups: unlabelled, good training and bad
// training. With a size of 1000 and groups of 5000, 300 and 40 points that gives 1340, less any
// point found in two groups.
std::vector<VariantDatum*> VarCal::drawPlotSample(std::vector<Datum*>& positive, std::vector<Datum*>& negative) {
    std::vector<Datum*> unlabelled;
    for (VariantDatum& point : data)
        if (!point.training && !point.bad && !point.outlier) unlabelled.push_back(&point);
    std::vector<VariantDatum*> sample;
    // All three lists are shuffled before any is sampled, and in this order; another order would
    // hand each list different draws.
    for (std::vector<Datum*>* list : {&unlabelled, &positive, &negative})
        JavaUtil::shuffleData(list->begin(), list->end(), *random);
    for (std::vector<Datum*>* list : {&unlabelled, &positive, &negative}) {
        // The conversion to size_t relies on the option refusing negative sizes. A group smaller
        // than the size is taken whole.
        const size_t k = std::min(size_t(plotSampleSize), list->size());
        // The downcast is valid because every pointer in the three lists was taken from a
        // VariantDatum in data.
        for (size_t i = 0; i < k; ++i) sample.push_back(static_cast<VariantDatum*>((*list)[i]));
    }
    // Data order: the points live in one vector.
    std::sort(sample.begin(), sample.end());
    // std::unique drops only neighbouring repeats, so it depends on the sort above. Repeats come
    // from training points that were also chosen as bad.
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    // Shuffling from data order makes the result depend on the seed and the chosen points, not on
    // where the vector lies in memory.
    JavaUtil::shuffleData(sample.begin(), sample.end(), *random);
    return sample;
}

// The static local is constructed on the first call only, so calling this again has no further
// effect.
void register_varcal() { static TemplateAlgoBuilder<VarCal> builder("VarCal"); }
