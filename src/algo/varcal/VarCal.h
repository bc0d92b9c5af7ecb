#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/varcal/JavaRandom.h"
#include "algo/varcal/TrainingSource.h"
#include "algo/varcal/VarCalParams.h"
#include "algo/varcal/VariantDatum.h"
#include "base/Algo.h"
#include "readdata/genome/Contig.h"
#include "readdata/vcf/VCFCache.h"

// Variant quality score recalibration. During the traversal every engine
// turns the records of the input VCF (and of aggregate VCFs) that start in
// its piece into data points carrying the chosen INFO annotations, labelled
// by the training resources; the Merger appends them in genome order. All
// modelling happens in finish, on the Merger thread: the annotations are
// prepared and normalised, the mixture models score every point, and the
// recal file, the tranches file and the plot file are written.
//
//   VarCal -v CALLS --resource VCF --resource_param NAME,key=value,...
//          [--resource ... --resource_param ...] --annotation KEY
//          [--annotation KEY...] --tranches_file TRANCHES [options] RECAL
//
// VarCal needs no reads and runs only in traversal mode: the model is one
// fit over the whole call set, which no shard of it could make.
class GaussianMixtureModel;
class VCFHeader;

class VarCal : public Algo {
public:
    class Engine;

    // One piece's data points, in the order the engine made them.
    class Result : public Algo::Result {
    public:
        std::vector<VariantDatum> data;
    };

    VarCal(ShardContext* ctx, int argc, char** argv);
    ~VarCal() override;

    void list_files(RunInputFiles& files) const override;
    // Opens the aggregate, resource and input readers.
    void setup() override;
    void merge(const ShardPiece* piece, std::unique_ptr<Algo::Result> result) override;
    std::unique_ptr<Algo::Engine> create_engine(ShardContext* engineCtx, int index) override;
    // The modelling and the outputs. A failure of either (no training data,
    // a model that cannot be fitted, an output that cannot be written) is
    // kept for close, which reports it: the run then ends with status 1 and
    // without any of its outputs, as for any other refused input, where a
    // failure on the Merger thread would end it as a crash (status 255).
    void finish() override;
    void close() override;

    // Appends the aggregate points to data; finish starts with it.
    void joinAggregatePoints();
    // Jitter of values near 0 and the MQ transform, over every point.
    void prepareAnnotations();
    // The recalibration of every point: the data prepared, the good and
    // bad models fitted, every point scored and its culprit found, the
    // outputs written and the plot sample drawn.
    void recalibrate();
    // The missing marks, then the normalisation: the points as the models
    // see them.
    void prepareData();
    // Sets every point's missing bits from its NaN values.
    void markMissing();
    // Training means and sigmas, normalisation, outliers and the new
    // annotation order; draws the missing values from random.
    void normalizeData(JavaUtil::Random& generator);
    // Back to annotation units.
    void denormalizeData(const std::vector<VariantDatum*>& points) const;
    // The recal file of points, in their (genome) order, and its index.
    void writeRecalFile(const std::vector<VariantDatum*>& points);
    // The tranches of points at trancheLevels (by default 100, 99.9, 99 and
    // 90) into the tranches file.
    void createTranches(const std::vector<VariantDatum*>& points);
    // The plot file: per pair of annotations the labelled sample points and
    // the models' scores over a grid spanning the sample. Turns the sample
    // back into annotation units.
    void writePlotFile(const std::vector<VariantDatum*>& sample, GaussianMixtureModel& good,
                       GaussianMixtureModel& bad);
    // A debugging aid: one text line per point.
    void dumpData(const std::vector<VariantDatum*>& points, const std::string& path) const;

    int32_t varType = VAR_SNP;  // the kinds that become data points
    std::string varTypeName = "SNP";
    bool allPoly = false;      // accepted, no effect
    double targetTiTv = 2.15;  // accepted, no effect
    int32_t plotSampleSize = 1000;
    int32_t plotSimuSteps = 60;
    std::vector<std::string> annotationNames;  // the model's dimensions
    std::string outputPath;
    std::string plotPath;
    std::string vcfPath;
    std::vector<double> trancheLevels;
    std::string tranchesPath;
    FilterSet ignoredFilters;
    std::vector<std::string> aggregatePaths;
    std::vector<std::pair<std::string, std::string>> sourceSpecs;  // (path, parameter text)
    // Every point of the run: the input's in genome order, then, once
    // joinAggregatePoints has run, the aggregate points in genome order.
    std::vector<VariantDatum> data;
    // The aggregate points while the pieces arrive.
    std::vector<VariantDatum> aggregateData;
    std::vector<double> means;
    std::vector<double> sigmas;
    VarCalParams params;
    std::vector<Contig> contigs;
    std::map<std::string, int> contigIndex;
    std::unique_ptr<JavaUtil::Random> random;
    std::vector<std::unique_ptr<VCFCache>> aggregateReaders;
    std::vector<std::unique_ptr<TrainingSource>> sources;
    std::unique_ptr<VCFCache> vcfReader;
    // Why the modelling failed; empty when it did not.
    std::string failure;

private:
    void parseOptions(int argc, char** argv, int64_t& seed, std::string& pendingResource);
    void setVarType(const char* text);
    // The rules that tie options together, once all are read.
    void checkParams() const;
    void seedGenerator(int64_t seed);
    // The steps of recalibrate. Each throws std::runtime_error "VarCal
    // failed: " and the reason when the models cannot go on.
    void trainGoodModel(GaussianMixtureModel& good, const std::vector<Datum*>& positive);
    void selectBadPoints(std::vector<Datum*>& negative, std::vector<VariantDatum*>& scored);
    // A model fitted from fewer points than its components have parameters
    // (a mean and a symmetric covariance each) rests on the prior alone in
    // some direction: its covariances are all but singular and its scores
    // run into the thousands. Throws naming the set, its size, and what to
    // change: componentOption lowered to the components the points carry,
    // or otherwise.
    void checkTrainingSetSize(const std::string& set, size_t points, int components, const char* componentOption,
                              const char* otherwise) const;
    void trainBadModel(GaussianMixtureModel& bad, const std::vector<Datum*>& negative,
                       const std::vector<Datum*>& scored);
    // The plot sample: up to plotSampleSize unlabelled, positive and
    // negative points each, drawn by shuffling (also without a plot file,
    // so that the generator moves the same way).
    std::vector<VariantDatum*> drawPlotSample(std::vector<Datum*>& positive, std::vector<Datum*>& negative);
};

// The per-thread worker: per step, the input records that start in it
// become data points, labelled from the resources.
class VarCal::Engine : public Algo::Engine {
public:
    Engine(ShardContext* ctx, VarCal* algo);
    ~Engine() override;

    // Declares that no read is needed and points every reader at the
    // piece's contig.
    void begin() override;
    void advance_to(Locus from, Locus to) override;
    std::unique_ptr<Algo::Result> finish_piece() override;

    // Appends the points of the records that start in [from, to).
    void addVariants(Locus from, Locus to, const std::vector<const VCFRecord*>& list, bool aggregate);
    // Labels the points of the step from the resources' records there.
    void labelData(Locus from, Locus to);

    std::vector<VariantDatum> pieceData;

private:
    VarCal* varcal;
    std::vector<std::unique_ptr<VCFCache>> aggregateReaders;
    std::vector<std::unique_ptr<TrainingSource>> sources;
    std::unique_ptr<VCFCache> vcfReader;
    std::vector<const VCFRecord*> records;
    int32_t pieceContig = -1;  // the piece's contig in the run's contig list
    size_t stepFirst = 0;      // the first point of the current step
    // The current step's points by position (position, index), for labelling.
    std::vector<std::pair<uint32_t, uint32_t>> stepPositions;
};

// The five INFO definitions of the recal file.
void addRecalInfoDefinitions(VCFHeader& header);
// Appends the recal file's line of point, on contig, with its culprit named
// from annotationNames ("NULL" for none).
void appendRecalRecord(std::string& line, const char* contig, const VariantDatum& point,
                       const std::vector<std::string>& annotationNames);

void register_varcal();
