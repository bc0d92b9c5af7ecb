// What VarCal does to the annotation values before the models see them:
// jitter of values near 0, the MQ transform, the missing marks, the
// normalisation by the training points' means and sigmas, the outlier marks
// and the order of the annotations.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "algo/varcal/VarCal.h"
#include "base/CreatedFiles.h"

namespace {
// Marks a value that is absent. Both markMissing and the check for annotations without training
// data rest on it, and it never equals itself, so tests go through std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Annotations whose values pile up at exactly 0, where a Gaussian component
// would collapse: values this close to 0 get a little noise.
const char* const JITTERED[] = {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"};
constexpr double JITTER_LIMIT = 0.01;
constexpr double JITTER_SCALE = 0.01;
constexpr double MQ_JITTER_SCALE = 0.05;
// Added to MQ and its cap in the logit, so that neither end is infinite.
constexpr double MQ_OFFSET = 0.01;
// MQ values less than this much above the cap still count as the cap. The margin is smaller than
// MQ_OFFSET, so the logit's denominator stays positive for them.
constexpr double MQ_CAP_MARGIN = 1e-6;
// A training sigma below this means the values do not vary, and normalizeData refuses the
// annotation rather than divide by it.
constexpr double CONSTANT_SIGMA = 1e-5;

// One number in printf's form; "%f" of the largest double takes 316 bytes.
std::string formatted(const char* format, double value) {
    char text[400];
    snprintf(text, sizeof text, format, value);
    return text;
}

// The annotation order: keys ascending, equal keys by index; a key that is
// NaN (no non-training point) sorts after every number.
bool keyBefore(const std::pair<double, size_t>& a, const std::pair<double, size_t>& b) {
    // NaN is ranked by hand because a plain < is false both ways for it, which would break the
    // strict weak ordering std::sort requires. The index as the last key makes the result the same
    // on every run.
    const bool aNaN = std::isnan(a.first), bNaN = std::isnan(b.first);
    if (aNaN != bNaN) return bNaN;
    if (!aNaN && a.first != b.first) return a.first < b.first;
    return a.second < b.second;
}

// order[i] is the old index of the value that moves to i: {2, 0, 1} turns {a, b, c} into {c, a,
// b}. The copy is needed because writing in place would overwrite values still to be read.
template <class T>
void permute(std::vector<T>& values, const std::vector<size_t>& order) {
    std::vector<T> old(values.begin(), values.end());
    for (size_t i = 0; i < order.size(); ++i) values[i] = old[order[i]];
}
}  // namespace

// Changes data in place and draws on random point by point, so the noise a point gets depends on
// its place in data. It has to come before markMissing, since an MQ above the cap becomes NaN here
// and must then be marked missing.
void VarCal::prepareAnnotations() {
    std::vector<size_t> jittered;
    for (const char* key : JITTERED)
        for (size_t j = 0; j < annotationNames.size(); ++j)
            if (strcasecmp(annotationNames[j].c_str(), key) == 0) jittered.push_back(j);
    // The number of annotations stands for "no MQ among them".
    size_t mq = annotationNames.size();
    for (size_t j = 0; j < annotationNames.size(); ++j)
        if (strcasecmp(annotationNames[j].c_str(), "MQ") == 0) mq = j;

    const double maxMq = params.max_mq;
    // The logit of a value exactly at the cap. With max_mq 60 it is log(60.01 / 0.01), about 8.70,
    // and an MQ of 0 gives the same number negated.
    const double logitCap = maxMq > 0 ? std::log((maxMq + MQ_OFFSET) / MQ_OFFSET) : 0;
    double maxSeen = 0;
    for (VariantDatum& point : data) {
        for (size_t j : jittered) {
            double& v = point.annotations[j];
            if (!std::isnan(v) && std::fabs(v) < JITTER_LIMIT) v += JITTER_SCALE * random->nextGaussian();
        }
        // A negative max_mq leaves MQ as it was read; 0 keeps its scale and only jitters values
        // near 0.
        if (mq == annotationNames.size() || std::isnan(point.annotations[mq]) || maxMq < 0) continue;
        double& v = point.annotations[mq];
        if (maxMq > 0) {
            maxSeen = std::max(maxSeen, v);
            // With max_mq 60, an MQ of 60.5 is dropped as missing, 59.9 becomes log(59.91 / 0.11),
            // about 6.30, and 60 lands on logitCap, where the noise below spreads the pile of
            // equal values.
            if (v >= maxMq + MQ_CAP_MARGIN) {
                v = NaN;
            } else {
                v = std::log((v + MQ_OFFSET) / (maxMq + MQ_OFFSET - v));
                if (std::fabs(v - logitCap) < JITTER_LIMIT) v += MQ_JITTER_SCALE * random->nextGaussian();
            }
        } else if (std::fabs(v) < JITTER_LIMIT) {
            v += MQ_JITTER_SCALE * random->nextGaussian();
        }
    }
    if (maxMq > 0 && maxSeen >= maxMq + MQ_CAP_MARGIN)
        fprintf(stderr, "maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", maxSeen, maxMq);
}

// Must run before normalizeData, which overwrites each NaN with a drawn number; after that the
// values no longer show what was missing. Every point needs one value per annotation name.
void VarCal::markMissing() {
    const size_t n = annotationNames.size();
    for (VariantDatum& point : data) {
        point.missing.assign(n, false);
        for (size_t j = 0; j < n; ++j) point.missing[j] = std::isnan(point.annotations[j]);
    }
}

// Needs the missing marks, and rewrites data, means, sigmas and annotationNames together. When it
// throws, the points have already been changed, so it cannot simply be called again on them.
void VarCal::normalizeData(JavaUtil::Random& generator) {
    const size_t n = annotationNames.size();
    means.assign(n, NaN);
    sigmas.assign(n, NaN);
    for (size_t j = 0; j < n; ++j) {
        double sum = 0;
        size_t count = 0;
        for (const VariantDatum& point : data)
            if (point.training && !point.isMissing(j)) {
                sum += point.annotations[j];
                ++count;
            }
        // The mean stays NaN, which the check further down turns into an error.
        if (count == 0) continue;
        const double mean = sum / double(count);
        double squares = 0;
        for (const VariantDatum& point : data)
            if (point.training && !point.isMissing(j)) {
                const double d = point.annotations[j] - mean;
                squares += d * d;
            }
        means[j] = mean;
        // Divides by the count, not the count less one: training values 1 and 3 give mean 2 and
        // sigma 1.
        sigmas[j] = std::sqrt(squares / double(count));
    }

    // Annotation by annotation, points in data order: the order in which
    // the missing values draw on the generator.
    for (size_t j = 0; j < n; ++j)
        for (VariantDatum& point : data) {
            double& v = point.annotations[j];
            // A missing value gets a small random one around 0, which is the training mean in
            // these units. A NaN mean or a zero sigma gives values that are not finite, but the
            // checks below throw before they are used.
            v = point.isMissing(j) ? 0.1 * generator.nextGaussian() : (v - means[j]) / sigmas[j];
        }

    // The NaN test comes before the sigma test because a NaN sigma would pass the latter: NaN <
    // CONSTANT_SIGMA is false.
    for (size_t j = 0; j < n; ++j) {
        fprintf(stderr, "an[%d] %s: mean = %f sigma = %f\n", int(j), annotationNames[j].c_str(), means[j], sigmas[j]);
        const std::string& key = annotationNames[j];
        if (std::isnan(means[j]))
            throw std::runtime_error("There is no training data for annotation " + key + " for var_type " +
                                     varTypeName + ". Please remove " + key + " from annotations\n");
        if (sigmas[j] < CONSTANT_SIGMA)
            throw std::runtime_error("Training data is constant for annotation " + key + " for var_tpe " + varTypeName +
                                     ". Please remove " + key + " from annotations\n");
    }

    // The values are now in sigmas, so one annotation beyond std_thresh is enough. With mean 50,
    // sigma 2 and a threshold of 10, a value of 71 is 10.5 sigmas out and marks the point.
    for (VariantDatum& point : data)
        for (size_t j = 0; j < n; ++j)
            if (std::fabs(point.annotations[j]) > params.std_thresh) point.outlier = true;

    // The annotations whose training and other points lie farthest apart
    // come first.
    std::vector<std::pair<double, size_t>> keys(n);
    for (size_t j = 0; j < n; ++j) {
        double sum = 0;
        size_t count = 0;
        for (const VariantDatum& point : data)
            if (!point.training && !point.isMissing(j)) {
                sum += point.annotations[j];
                ++count;
            }
        const double otherMean = count ? sum / double(count) : NaN;
        keys[j] = {-std::fabs(means[j] - otherMean), j};
    }
    std::sort(keys.begin(), keys.end(), keyBefore);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = keys[i].second;
    bool moved = false;
    for (size_t i = 0; i < n; ++i) moved = moved || order[i] != i;
    // Everything indexed by annotation has to move together: means, sigmas, names, and each
    // point's values and missing marks. Anything new that is kept per annotation must be permuted
    // here too.
    if (moved) {
        permute(means, order);
        permute(sigmas, order);
        permute(annotationNames, order);
        std::vector<double> values(n);
        std::vector<bool> bits(n);
        for (VariantDatum& point : data) {
            for (size_t i = 0; i < n; ++i) values[i] = point.annotations[order[i]];
            // The swap leaves the point's old vector in values as the buffer for the next point,
            // which overwrites all n entries.
            point.annotations.swap(values);
            if (!point.missing.empty()) {
                for (size_t i = 0; i < n; ++i) bits[i] = point.missing[order[i]];
                point.missing.swap(bits);
            }
        }
    }

    std::string line = "reorder annotations by order of ";
    for (size_t j = 0; j < n; ++j) line += annotationNames[j] + formatted("(%f) ", sigmas[j]);
    line += '\n';
    fputs(line.c_str(), stderr);
}

// Undoes the scaling in place, so a second call on the same points would scale them again. With
// mean 50 and sigma 2, 0.5 becomes 51. Missing values come back as the numbers drawn for them, not
// as NaN, and an MQ turned into a logit stays one.
void VarCal::denormalizeData(const std::vector<VariantDatum*>& points) const {
    for (VariantDatum* point : points)
        for (size_t j = 0; j < point->annotations.size() && j < means.size(); ++j)
            point->annotations[j] = point->annotations[j] * sigmas[j] + means[j];
}

// Writes the annotations in whatever units they have at the time of the call. With no points, no
// file is created.
void VarCal::dumpData(const std::vector<VariantDatum*>& points, const std::string& path) const {
    if (points.empty()) return;
    FILE* out = CreatedFiles::fopen(path.c_str(), "w");
    if (!out) throw std::invalid_argument("cannot open file " + path + ", " + strerror(errno));
    std::string values;
    for (const VariantDatum* point : points) {
        values.clear();
        for (double v : point->annotations) values += formatted("%f, ", v);
        // Drops the ", " after the last value.
        if (!values.empty()) values.resize(values.size() - 2);
        const char* contig =
            point->contig >= 0 && size_t(point->contig) < contigs.size() ? contigs[point->contig].name : "";
        fprintf(out,
                "%s\t%d\tqual=%f\tprior=%f\tsnp=%d\ttraining=%d\tknown=%d\tbad=%d\tti=%d\ttruth=%d\tcc=%d\taggre=%d\t"
                "outlier=%d\tlod=%.2f\tx[%d]=[%s]\n",
                contig, int(point->pos + 1), point->qual, point->prior, point->snp, point->training, point->known,
                point->bad, point->ti, point->truth, point->cc, point->aggre, point->outlier, point->lod,
                int(point->annotations.size()), values.c_str());
    }
    // The error flag must be read before fclose, which ends the stream's life. fclose can fail on
    // its own when it flushes the last buffer; EIO stands in when only the flag was set and no
    // errno was kept.
    const bool failed = ferror(out) != 0;
    const int closeError = fclose(out) == 0 ? 0 : errno;
    if (failed || closeError)
        throw std::runtime_error("cannot write file " + path + ", " + strerror(closeError ? closeError : EIO));
}
