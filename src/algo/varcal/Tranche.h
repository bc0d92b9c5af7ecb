#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VariantDatum;

// The kinds of variants a recalibration models, as the tranches file names
// them.
enum VarCalModel : int32_t { MODEL_NON_VARIANT = 0, MODEL_SNP = 1, MODEL_INDEL = 2, MODEL_BOTH = 3, MODEL_MNP = 4 };

// "NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP" for the codes 0 to 4; any
// other code gives "".
const char* varCalModelName(int32_t code);

// The scored variants at or above a minimum VQSLOD, chosen so that they hold
// a target share of the truth sites: one line of the tranches file.
struct Tranche {
    // Throws std::invalid_argument when targetTruthSensitivity is not in
    // [0, 100].
    Tranche(std::string filterName, double targetTruthSensitivity, double minVQSLod, double knownTiTv,
            double novelTiTv, int32_t numKnown, int32_t numNovel, int32_t model, int32_t accessibleTruthSites,
            int32_t callsAtTruthSites);

    std::string filterName;  // "anonymous" until read from a file
    double targetTruthSensitivity;
    double minVQSLod;
    double knownTiTv;
    double novelTiTv;
    int32_t numKnown;
    int32_t numNovel;
    int32_t model;
    int32_t accessibleTruthSites;
    int32_t callsAtTruthSites;
};

// The rule that turns a tranche level into a running value over points
// sorted ascending by score.
class SelectionMetric {
public:
    SelectionMetric(std::string name, const std::vector<const VariantDatum*>* points)
        : name(std::move(name)), points(points) {}
    virtual ~SelectionMetric() = default;
    // The running value a level must reach.
    virtual double thresholdFor(double level) const = 0;
    virtual void computeRunning() = 0;
    double runningValue(size_t index) const { return running[index]; }

    std::string name;
    std::vector<double> running;  // one per point
    const std::vector<const VariantDatum*>* points;
};

// running[i] = 1 - (truth sites at or after i) / (truth sites): a level t in
// percent is reached at the first i where it is at least 1 - t / 100. NaN
// everywhere without any truth site.
class TruthSensitivityMetric : public SelectionMetric {
public:
    explicit TruthSensitivityMetric(const std::vector<const VariantDatum*>* points);
    double thresholdFor(double level) const override { return 1.0 - level / 100.0; }
    void computeRunning() override;

    int32_t truthCount = 0;
};

// One tranche per level that the metric reaches, ascending by level; points
// in any order. A level outside [0, 100] that gets a tranche throws.
std::vector<Tranche> computeTranches(const std::vector<VariantDatum*>& points, const std::vector<double>& levels,
                                     int32_t model);
// The tranche of one level over points sorted ascending by lod; none when
// the metric never reaches the level.
std::optional<Tranche> trancheForThreshold(const std::vector<const VariantDatum*>& sorted,
                                           const SelectionMetric& metric, double level, int32_t model);

// The tranches file at path, version 5, tranches ascending by level; the
// file counts as the run's own. Throws std::invalid_argument when it cannot
// be created, std::runtime_error naming it when a write fails.
void writeTranches(const std::vector<Tranche>& tranches, const std::string& path);
// The tranches of a file that writeTranches wrote, descending by level (of
// equal levels, the lower threshold first). Throws std::invalid_argument for
// a file that cannot be opened or read, a line that is no tranche, a model
// other than SNP, INDEL or BOTH (or, when model is not MODEL_NON_VARIANT,
// other than model), a level outside [0, 100], a minVQSLod that is no
// finite number, a filter name that a FILTER column cannot hold (PASS, ".",
// a blank or a ';') and a threshold above that of a lower level; a refused
// line is named by its number.
std::vector<Tranche> readTranches(const std::string& path, int32_t model = MODEL_NON_VARIANT);
