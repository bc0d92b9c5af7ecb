/*
 * Computes the score thresholds that keep given shares of the truth sites, and writes and reads
 * them as a comma-separated text file. For computing, the points are sorted by score, a running
 * metric is laid over them, and each level takes the score of the first point whose running value
 * reaches its threshold. For reading, each line is parsed and checked on its own, then the lines
 * are ordered and checked against each other. Computed and written tranches ascend by level,
 * whereas those read back descend. Refusals are thrown as std::invalid_argument, with path and
 * line number where a line is at fault.
 */
#include "algo/varcal/Tranche.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "algo/varcal/VariantDatum.h"
#include "base/CheckedFile.h"
#include "base/StringFormat.h"

namespace {
// Indexed by model code, so the order must follow the MODEL_ constants.
const char* const MODEL_NAMES[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};
constexpr int32_t MODEL_COUNT = int32_t(sizeof MODEL_NAMES / sizeof MODEL_NAMES[0]);
constexpr int TRANCHES_FILE_VERSION = 5;
// The least number of fields a line needs; further ones are passed over.
constexpr size_t TRANCHE_FIELDS = 11;

// Ascending score; a NaN score, which no valid model gives, sorts last so
// that the order stays a strict weak one.
bool lodBefore(const VariantDatum* a, const VariantDatum* b) {
    if (std::isnan(a->lod)) return false;
    return std::isnan(b->lod) || a->lod < b->lod;
}

// Gives 0 where there is nothing to divide by: 3 transitions and no transversion yield 0, not
// infinity.
double ratio(int32_t over, int32_t under) { return under > 0 ? double(over) / double(under) : 0.0; }

// getline's buffer, freed however the reading ends.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~LineBuffer() { free(data); }
};

// Where a line of a tranches file is, for its refusals.
std::string lineOf(const std::string& path, int64_t number) { return path + ", line " + std::to_string(number); }

[[noreturn]] void unsupported(const std::string& where) {
    throw std::invalid_argument("Unsupported tranche file " + where);
}

[[noreturn]] void refuseLine(const std::string& where, const std::string& complaint) {
    throw std::invalid_argument("Tranche file " + where + ": " + complaint);
}

// A whole field as a number, blanks before it allowed as scanf allows them;
// with prefixOnly, text after the number is passed over (the last column).
bool readDouble(const std::string& field, double& value, bool prefixOnly = false) {
    // strtod also reads "nan" and "inf", so a field that must be finite needs a check of its own
    // by the caller.
    const char* text = field.c_str();
    char* end = nullptr;
    value = strtod(text, &end);
    return end != text && (prefixOnly || *end == '\0');
}

bool readInt32(const std::string& field, int32_t& value) {
    const char* text = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long number = strtol(text, &end, 10);
    // ERANGE covers a text beyond long; the comparisons cover values that fit a wider long but not
    // 32 bits, and keep the cast below from changing the number.
    if (end == text || *end != '\0' || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    value = int32_t(number);
    return true;
}

// A model name of a tranches file, in any case: only the kinds a tranche
// can filter.
int32_t modelOf(const std::string& name, const std::string& where) {
    // The names outside this range of codes are refused although the table holds them.
    for (int32_t code = MODEL_SNP; code <= MODEL_BOTH; ++code)
        if (strcasecmp(name.c_str(), MODEL_NAMES[code]) == 0) return code;
    throw std::invalid_argument("Unsupported model=" + name + " in tranche file " + where);
}

// The name goes into FILTER columns as it stands: the format's own values
// would read as no filter, and a blank or ';' would cut the name in two.
void checkFilterName(const std::string& name, const std::string& where) {
    if (name == "." || strcasecmp(name.c_str(), "PASS") == 0)
        refuseLine(where, "the filter name \"" + name + "\" is a FILTER value of its own, not a name");
    for (const char c : name)
        if (c == ';' || isspace(static_cast<unsigned char>(c)))
            refuseLine(where, "the filter name \"" + escaped_text(name) + "\" holds " +
                                  (c == ';'    ? "a ';'"
                                   : c == ' '  ? "a blank"
                                   : c == '\t' ? "a tab"
                                                : "a control character") +
                                  ", which a FILTER column cannot hold");
}

Tranche parseTrancheLine(const std::string& line, const std::string& where) {
    std::vector<std::string> fields;
    // Empty fields are kept: "a,,b" gives three fields, and an empty line gives one empty field,
    // which the count below then refuses.
    for (size_t at = 0;;) {
        const size_t comma = line.find(',', at);
        fields.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (fields.size() < TRANCHE_FIELDS) unsupported(where);
    double level = 0, knownTiTv = 0, novelTiTv = 0, minVQSLod = 0, sensitivity = 0;
    int32_t numKnown = 0, numNovel = 0, accessible = 0, calls = 0;
    // The fields stand in the column order that writeTranches prints. The last one, the
    // sensitivity, is only checked for being a number and then dropped, as it follows from the two
    // counts before it.
    if (!readDouble(fields[0], level) || !readInt32(fields[1], numKnown) || !readInt32(fields[2], numNovel) ||
        !readDouble(fields[3], knownTiTv) || !readDouble(fields[4], novelTiTv) || !readDouble(fields[5], minVQSLod) ||
        fields[6].empty() || fields[7].empty() || !readInt32(fields[8], accessible) ||
        !readInt32(fields[9], calls) || !readDouble(fields[10], sensitivity, true))
        unsupported(where);
    // A threshold that is no finite number passes or fails every record.
    if (!std::isfinite(minVQSLod))
        refuseLine(where, "minVQSLod " + escaped_text(fields[5]) + " is not a finite number");
    checkFilterName(fields[6], where);
    const int32_t model = modelOf(fields[7], where);
    // The constructor refuses a level outside 0 to 100 but knows nothing of the file, so its
    // message is passed on with the line's place added.
    try {
        return Tranche(fields[6], level, minVQSLod, knownTiTv, novelTiTv, numKnown, numNovel, model, accessible,
                       calls);
    } catch (const std::invalid_argument& e) {
        refuseLine(where, e.what());
    }
}

// Ascending by level, of two lines that print one level (two levels within
// 0.005 of each other) the higher threshold first, as VarCal computed them;
// then reversed. A higher level never has a higher threshold: the share of
// truth sites it must hold only grows. Equal thresholds are common, as
// levels a few truth sites apart reach the same score.
std::vector<Tranche> descendingByLevel(const std::vector<Tranche>& read, const std::vector<int64_t>& lineNumbers,
                                       const std::string& path) {
    // Positions are sorted instead of the tranches, so that each one still leads to its line
    // number for the message below.
    std::vector<size_t> order(read.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (read[a].targetTruthSensitivity != read[b].targetTruthSensitivity)
            return read[a].targetTruthSensitivity < read[b].targetTruthSensitivity;
        // Two lines of level 99.90 with thresholds 1.5 and 1.2 are taken in that order, which
        // passes the check below; the other order would look like a rising threshold.
        return read[a].minVQSLod > read[b].minVQSLod;
    });
    for (size_t i = 1; i < order.size(); ++i) {
        const Tranche& lower = read[order[i - 1]];
        const Tranche& higher = read[order[i]];
        // Comparing neighbours is enough: if none is above the one before it, the whole sequence
        // falls or stays level.
        if (higher.minVQSLod <= lower.minVQSLod) continue;
        std::string complaint;
        appendf(complaint, "minVQSLod %g of level %g is above the %g of the lower level %g on line %lld",
                higher.minVQSLod, higher.targetTruthSensitivity, lower.minVQSLod, lower.targetTruthSensitivity,
                (long long)lineNumbers[order[i - 1]]);
        refuseLine(lineOf(path, lineNumbers[order[i]]), complaint + ": thresholds fall as levels rise");
    }
    std::vector<Tranche> tranches;
    tranches.reserve(read.size());
    for (size_t i = order.size(); i-- > 0;) tranches.push_back(read[order[i]]);
    return tranches;
}
}  // namespace

// An unknown code gives an empty string and not null, so the result can always go to a %s or into
// a string.
const char* varCalModelName(int32_t code) { return code >= 0 && code < MODEL_COUNT ? MODEL_NAMES[code] : ""; }

Tranche::Tranche(std::string filterName, double targetTruthSensitivity, double minVQSLod, double knownTiTv,
                 double novelTiTv, int32_t numKnown, int32_t numNovel, int32_t model, int32_t accessibleTruthSites,
                 int32_t callsAtTruthSites)
    : filterName(std::move(filterName)),
      targetTruthSensitivity(targetTruthSensitivity),
      minVQSLod(minVQSLod),
      knownTiTv(knownTiTv),
      novelTiTv(novelTiTv),
      numKnown(numKnown),
      numNovel(numNovel),
      model(model),
      accessibleTruthSites(accessibleTruthSites),
      callsAtTruthSites(callsAtTruthSites) {
    // NaN is no level either.
    if (!(targetTruthSensitivity >= 0 && targetTruthSensitivity <= 100))
        throw std::invalid_argument("Target false discovery rate(FDS) is unreasonable " +
                                    std::to_string(targetTruthSensitivity));
}

// The total is taken once here, while computeRunning goes through the points again later; the
// vector must live on, and hold the same points, until then.
TruthSensitivityMetric::TruthSensitivityMetric(const std::vector<const VariantDatum*>* points)
    : SelectionMetric("TruthSensitivity", points) {
    for (const VariantDatum* point : *points) truthCount += point->truth;
}

void TruthSensitivityMetric::computeRunning() {
    running.assign(points->size(), 0.0);
    int32_t count = 0;
    // Walks from the highest score down, so each entry is the share of truth points scored below
    // that place. With ascending truth flags 1, 0, 1, 1 the entries are 0, 0.33, 0.33 and 0.67.
    // They never fall as the index rises, which lets the first one to reach a threshold mark the
    // cut.
    for (size_t i = points->size(); i-- > 0;) {
        count += (*points)[i]->truth;
        // Without any truth point this is 0 divided by 0, so the entries are NaN.
        running[i] = 1.0 - double(count) / double(truthCount);
    }
}

std::optional<Tranche> trancheForThreshold(const std::vector<const VariantDatum*>& sorted,
                                           const SelectionMetric& metric, double level, int32_t model) {
    const double threshold = metric.thresholdFor(level);
    // The search runs up from the lowest score and so finds the most generous cut. Its negated
    // comparison also steps over a NaN running value, which ends in no tranche instead of one at
    // an arbitrary score.
    size_t first = 0;
    while (first < sorted.size() && !(metric.runningValue(first) >= threshold)) ++first;
    if (first == sorted.size()) return std::nullopt;
    const double minLod = sorted[first]->lod;
    int32_t numKnown = 0, numNovel = 0, knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
    int32_t accessible = 0, calls = 0;
    for (const VariantDatum* point : sorted) {
        // Decided by score and not by position: points that tie with the first one may stand
        // before it, and a filter on the score would keep them as well.
        const bool inside = point->lod >= minLod;
        if (point->truth) {
            // Counted on both sides of the cut, so it is the same for each level; calls over
            // accessible is the sensitivity actually reached.
            ++accessible;
            calls += inside;
        }
        if (!inside) continue;
        // Ti/Tv is a ratio of SNPs on both sides: an indel or MNP is neither
        // a transition nor a transversion.
        int32_t& count = point->known ? numKnown : numNovel;
        ++count;
        if (!point->snp) continue;
        int32_t& kind = point->known ? (point->ti ? knownTi : knownTv) : (point->ti ? novelTi : novelTv);
        ++kind;
    }
    // The name only fills the field: writeTranches makes up its own from the levels and does not
    // print this one.
    return Tranche("anonymous", level, minLod, ratio(knownTi, knownTv), ratio(novelTi, novelTv), numKnown, numNovel,
                   model, accessible, calls);
}

// Works on a sorted copy of the pointers, leaving the caller's order alone. The result may be
// shorter than levels, since a level that no point reaches adds nothing.
std::vector<Tranche> computeTranches(const std::vector<VariantDatum*>& points, const std::vector<double>& levels,
                                     int32_t model) {
    std::vector<const VariantDatum*> sorted(points.begin(), points.end());
    std::sort(sorted.begin(), sorted.end(), lodBefore);
    // The metric refers to this vector, so the sort has to be done before computeRunning and the
    // vector must not change afterwards.
    TruthSensitivityMetric metric(&sorted);
    metric.computeRunning();
    std::vector<double> ascending = levels;
    std::sort(ascending.begin(), ascending.end());
    std::vector<Tranche> tranches;
    if (sorted.empty()) return tranches;
    for (double level : ascending)
        if (std::optional<Tranche> tranche = trancheForThreshold(sorted, metric, level, model))
            tranches.push_back(std::move(*tranche));
    return tranches;
}

void writeTranches(const std::vector<Tranche>& tranches, const std::string& path) {
    CheckedFile file("VarCal");
    if (!file.open(path, "w"))
        throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(errno));
    std::vector<const Tranche*> ascending;
    for (const Tranche& tranche : tranches) ascending.push_back(&tranche);
    // The names below are built from neighbouring levels, so the order matters; sorting pointers
    // leaves the caller's tranches as they are.
    std::stable_sort(ascending.begin(), ascending.end(), [](const Tranche* a, const Tranche* b) {
        return a->targetTruthSensitivity < b->targetTruthSensitivity;
    });
    FILE* out = file.get();
    fputs("# Variant quality score tranches file\n", out);
    fprintf(out, "# Version number %d\n", TRANCHES_FILE_VERSION);
    fputs("targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
          "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n",
          out);
    // Each name spans from the level before to its own: SNP levels 90 and 99 give
    // VQSRTrancheSNP0.00to90.00 and VQSRTrancheSNP90.00to99.00.
    double previous = 0.0;
    for (const Tranche* t : ascending) {
        const char* model = varCalModelName(t->model & MODEL_BOTH);
        fprintf(out, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n", t->targetTruthSensitivity,
                t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod, model, previous,
                t->targetTruthSensitivity, model, t->accessibleTruthSites, t->callsAtTruthSites,
                ratio(t->callsAtTruthSites, t->accessibleTruthSites));
        previous = t->targetTruthSensitivity;
    }
    // The print calls above leave their results unread, but a failure stays marked on the stream,
    // so one look after the last of them covers them all.
    if (ferror(out)) file.throw_write_error();
    file.close();
}

// Passing MODEL_NON_VARIANT accepts tranches of each kind a file can hold; another model refuses
// the file at the first tranche of a different kind.
std::vector<Tranche> readTranches(const std::string& path, int32_t model) {
    // The stream closes itself on each way out, including the exceptions thrown from within the
    // loop.
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(path.c_str(), "r"), fclose);
    if (!in) throw std::invalid_argument("cannot open file " + path + ", " + std::strerror(errno));
    std::vector<Tranche> read;
    std::vector<int64_t> lineNumbers;
    LineBuffer buffer;
    int64_t number = 0;
    for (ssize_t length; (length = getline(&buffer.data, &buffer.capacity, in.get())) >= 0;) {
        // Counted before comments and the header are skipped, so the numbers in messages match the
        // lines of the file.
        ++number;
        std::string line(buffer.data, size_t(length));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // An empty line is not skipped; it goes on to the parser and is refused there.
        if (line.compare(0, 1, "#") == 0 || line.compare(0, 22, "targetTruthSensitivity") == 0) continue;
        read.push_back(parseTrancheLine(line, lineOf(path, number)));
        lineNumbers.push_back(number);
        // The thresholds of another kind of variant would filter these by
        // a scale they were never scored on.
        if (model != MODEL_NON_VARIANT && read.back().model != model)
            throw std::invalid_argument("Tranche file " + lineOf(path, number) + ": a tranche of the " +
                                        varCalModelName(read.back().model) + " model, not of " +
                                        varCalModelName(model));
    }
    // getline returns -1 both at the end and on a read error; without this test a file cut short
    // by an error would pass for a complete one.
    if (ferror(in.get())) throw std::invalid_argument("cannot read file " + path + ", " + std::strerror(errno));
    return descendingByLevel(read, lineNumbers, path);
}
