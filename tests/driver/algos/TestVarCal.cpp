// Two test views of VarCal.
//
// VarCalDump: VarCal stopped before the models, with its prepared data
// points written out: OUTPUT.points holds one line per point
// (VarCal::dumpData, none when there is no point) and OUTPUT.stats one line
// per annotation in the final order, "NAME<TAB>MEAN<TAB>SIGMA" with every
// digit (%.17g).
//
// VarCalScores: the whole of VarCal's finish, then OUTPUT.scores with one
// line per point in data order, "LOD<TAB>CULPRIT<TAB>BAD" (%.17g); nothing
// when the modelling failed (the run then fails in close).
//
//   VarCalDump <VarCal's options> OUTPUT
//   VarCalScores <VarCal's options> OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/varcal/VarCal.h"
#include "driver/algos/TestAlgorithms.h"

namespace {
FILE* openOutput(const std::string& path) {
    FILE* out = fopen(path.c_str(), "w");
    if (!out) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
    return out;
}

void closeOutput(FILE* out, const std::string& path) {
    if (fclose(out) != 0) throw std::runtime_error("cannot write " + path);
}

class VarCalDump : public VarCal {
public:
    using VarCal::VarCal;

    void finish() override {
        joinAggregatePoints();
        fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data.size()));
        prepareAnnotations();
        if (!data.empty()) prepareData();
        std::vector<VariantDatum*> points;
        for (VariantDatum& point : data) points.push_back(&point);
        dumpData(points, outputPath + ".points");
        const std::string path = outputPath + ".stats";
        FILE* out = openOutput(path);
        for (size_t j = 0; j < means.size(); ++j)
            fprintf(out, "%s\t%.17g\t%.17g\n", annotationNames[j].c_str(), means[j], sigmas[j]);
        closeOutput(out, path);
    }
};

class VarCalScores : public VarCal {
public:
    using VarCal::VarCal;

    void finish() override {
        VarCal::finish();
        if (!failure.empty()) return;
        const std::string path = outputPath + ".scores";
        FILE* out = openOutput(path);
        for (const VariantDatum& point : data) fprintf(out, "%.17g\t%d\t%d\n", point.lod, point.culprit, point.bad);
        closeOutput(out, path);
    }
};
}  // namespace

void register_test_varcal() {
    static TemplateAlgoBuilder<VarCalDump> dump("VarCalDump");
    static TemplateAlgoBuilder<VarCalScores> scores("VarCalScores");
}
