// What VarCal writes once the models have scored the points: the recal
// file (one symbolic record per scored point, indexed), the tranches file
// and the plot file of the models over every pair of annotations.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "algo/varcal/GaussianMixtureModel.h"
#include "algo/varcal/Tranche.h"
#include "algo/varcal/VarCal.h"
#include "base/CheckedFile.h"
#include "base/ProfileStat.h"
#include "base/StringFormat.h"
#include "readdata/vcf/ReferenceLines.h"
#include "readdata/vcf/VCFHeader.h"
#include "readdata/vcf/VCFWriter.h"

namespace {
// The model section's scores are cut to this range; a NaN score is written
// as its top.
constexpr double PLOT_LOD_LIMIT = 4.0;

// The annotation names of the plot file: MQ, once turned into a logit by
// --max_mq, is named so.
std::vector<std::string> plotNames(const std::vector<std::string>& names, double maxMq) {
    // Works on a copy, so annotationNames keeps "MQ" and the recal file names its culprit that
    // way.
    std::vector<std::string> shown = names;
    for (std::string& name : shown)
        if (maxMq > 0 && strcasecmp(name.c_str(), "MQ") == 0) name = "logit_MQ";
    return shown;
}
}  // namespace

// The keys must match those appendRecalRecord writes. Descriptions are passed with their own
// quotes, and the two flags take no value.
void addRecalInfoDefinitions(VCFHeader& header) {
    header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                   "\"This variant was used to build the negative training set of bad variants\"");
    header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                   "\"This variant was used to build the positive training set of good variants\"");
    header.addInfo("VQSLOD", "1", "Float",
                   "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture "
                   "model\"");
    header.addInfo("culprit", "1", "String",
                   "\"The annotation which was the worst performing in the Gaussian mixture model, likely the reason "
                   "why the variant was filtered out\"");
}

// Appends without clearing line. pos counts from 0 while POS and END count from 1 with END
// inclusive: pos 99 with refLen 3 gives POS 100 and END 102.
void appendRecalRecord(std::string& line, const char* contig, const VariantDatum& point,
                       const std::vector<std::string>& annotationNames) {
    line += contig;
    appendf(line, "\t%lld\t.\tN\t<VQSR>\t.\t.\tEND=%lld", (long long)point.pos + 1,
                    (long long)point.pos + point.refLen);
    // The two marks are tested independently, so a point with both bad and training set carries
    // both flags.
    if (point.bad) line += ";NEGATIVE_TRAIN_SITE";
    if (point.training) line += ";POSITIVE_TRAIN_SITE";
    appendf(line, ";VQSLOD=%.4f;culprit=", point.lod);
    // culprit is an index into the names, so they must be in the order normalizeData left them in.
    line += point.culprit >= 0 && size_t(point.culprit) < annotationNames.size() ? annotationNames[point.culprit]
                                                                                 : std::string("NULL");
    line += '\n';
}

// Expects the points grouped by contig, because each change of contig closes the one before and
// begins the next. Contigs without points are never begun.
void VarCal::writeRecalFile(const std::vector<VariantDatum*>& points) {
    VCFWriter writer(name);
    writer.options.preset = "vcf";
    writer.open(outputPath.c_str());
    VCFHeader header;
    addRecalInfoDefinitions(header);
    add_reference_lines(header, *ctx->ref);
    writer.genomeIndex().setContigs(contigs);
    writer.writeHeader(header);
    int32_t current = -1;
    std::string line;
    for (const VariantDatum* point : points) {
        // The engine uses -1 for a contig it cannot find in contigIndex. Such a point has no name
        // to write and no place in the index, so the whole output is refused.
        if (point->contig < 0 || size_t(point->contig) >= contigs.size())
            throw std::runtime_error(name + ": a scored point on no contig of the reference");
        // current starts at -1, so the first point also comes through here, with no contig begun
        // yet.
        if (point->contig != current) {
            // Ends the contig before, adding its entry to the index.
            writer.merge(nullptr, nullptr);
            current = point->contig;
            writer.beginContig(contigs[current].name);
        }
        line.clear();
        appendRecalRecord(line, contigs[current].name, *point, annotationNames);
        // A short write counts as a failure too. The throw after checkOutput makes sure the loop
        // ends even if that call returns.
        if (writer.output()->write(line.data(), line.size()) != ssize_t(line.size())) {
            writer.checkOutput();
            throw std::runtime_error(name + ": failed to write to file " + outputPath);
        }
        // The index gets the span from 0 and half-open, 99 to 102 for the record written as POS
        // 100 and END 102.
        writer.indexRecord(point->pos, point->pos + point->refLen);
    }
    writer.checkOutput();
    writer.close();
}

// Without a tranches path nothing is computed. The default levels are stored in the member, so
// they remain set after the call.
void VarCal::createTranches(const std::vector<VariantDatum*>& points) {
    if (tranchesPath.empty()) return;
    if (trancheLevels.empty()) trancheLevels = {100.0, 99.9, 99.0, 90.0};
    static ProfileStat* const stat = get_profile_stat("vqsr::createTranches");
    ScopedTimer timer(stat);
    writeTranches(computeTranches(points, trancheLevels, varType), tranchesPath);
}

// Expects the sample in normalised units with its scores already set. Each pair of annotations
// gets two sections, data then grid; with fewer than two annotations there are no pairs and the
// file stays empty.
void VarCal::writePlotFile(const std::vector<VariantDatum*>& sample, GaussianMixtureModel& good,
                           GaussianMixtureModel& bad) {
    const size_t n = annotationNames.size();
    const std::vector<std::string> names = plotNames(annotationNames, params.max_mq);
    // The infinities let the first point set both ends. An empty sample leaves them in place,
    // which is why the grid is skipped for it below.
    std::vector<double> lowest(n, INFINITY), highest(n, -INFINITY);
    for (const VariantDatum* point : sample)
        for (size_t j = 0; j < n; ++j) {
            lowest[j] = std::min(lowest[j], point->annotations[j]);
            highest[j] = std::max(highest[j], point->annotations[j]);
        }
    // Must follow the range search: the grid is laid out and scored in normalised units, while the
    // sample is printed in annotation units.
    denormalizeData(sample);
    const int steps = plotSimuSteps;
    // Both ends of the range are included, so 60 steps need 61 points a side and 3721 in the grid.
    const size_t side = size_t(steps) + 1;
    // One grid serves all pairs. The pointer lists below hold addresses into it, so it must not be
    // resized after they are filled.
    std::vector<VariantDatum> grid(side * side);
    std::vector<Datum*> gridPoints;
    for (VariantDatum& point : grid) {
        point.resize(n);
        gridPoints.push_back(&point);
    }
    // The same points again, because denormalizeData takes VariantDatum pointers and a vector of
    // Datum pointers does not convert to that.
    std::vector<VariantDatum*> gridValues;
    for (VariantDatum& point : grid) gridValues.push_back(&point);

    CheckedFile file(name);
    if (!file.open(plotPath, "w"))
        throw std::invalid_argument("cannot open file " + plotPath + ", " + std::strerror(errno));
    FILE* out = file.get();
    for (size_t i = 0; i + 1 < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            fprintf(out, "#%s_vqsr_data_%d_%d\n%s,%s,outcome,traning,known\n", varTypeName.c_str(), int(i), int(j),
                    names[i].c_str(), names[j].c_str());
            // Unlabelled points are left out here, though they did widen the range of the grid. A
            // point that is both bad and training prints -1 in the third label column, and a NaN
            // lod compares false and so prints 1 as its outcome.
            for (const VariantDatum* point : sample)
                if (point->training || point->bad)
                    fprintf(out, "%.4f,%.4f,%d,%d,%d\n", point->annotations[i], point->annotations[j],
                            point->lod < params.bad_lod_thresh ? -1 : 1, point->bad ? -1 : 1, point->known ? 1 : -1);
            fprintf(out, "#%s_vqsr_simu_%d_%d\n%s,%s,lod\n", varTypeName.c_str(), int(i), int(j), names[i].c_str(),
                    names[j].c_str());
            // Without a sample point the grid has no range to span.
            if (sample.empty()) continue;
            // A range from -3 to 3 in 60 steps gives 0.1, so a = 0 lands on -3 and a = 60 on 3.
            const double di = (highest[i] - lowest[i]) / steps, dj = (highest[j] - lowest[j]) / steps;
            for (size_t a = 0; a < side; ++a)
                for (size_t b = 0; b < side; ++b) {
                    // Each point is reset in full for every pair, since the pair before left it in
                    // annotation units and with other dimensions marked.
                    VariantDatum& point = grid[a * side + b];
                    point.prior = 0;
                    std::fill(point.annotations.begin(), point.annotations.end(), 0.0);
                    // Only the two annotations of the pair count as known; the models get the
                    // others as missing.
                    point.missing.assign(n, true);
                    point.missing[i] = point.missing[j] = false;
                    point.annotations[i] = double(a) * di + lowest[i];
                    point.annotations[j] = double(b) * dj + lowest[j];
                }
            // Both models work on the same grid points, and lod is read only after the second
            // call.
            good.evaluateData(gridPoints, false);
            bad.evaluateData(gridPoints, true);
            // Has to wait until both models are done, as they take normalised values.
            denormalizeData(gridValues);
            // NaN is tested apart because std::clamp would hand it back unchanged. A score of -7.2
            // is written as -4.0000.
            for (const VariantDatum& point : grid)
                fprintf(out, "%.4f,%.4f,%.4f\n", point.annotations[i], point.annotations[j],
                        std::isnan(point.lod) ? PLOT_LOD_LIMIT
                                              : std::clamp(point.lod, -PLOT_LOD_LIMIT, PLOT_LOD_LIMIT));
        }
    // The fprintf results above are not looked at one by one; the stream keeps its error flag, so
    // one test here covers them.
    if (ferror(out)) file.throw_write_error();
    file.close();
}
