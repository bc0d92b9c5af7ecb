// VarCal with its data points written out, for the tests: after VarCal's
// own finish, OUTPUT.points holds one line per point (VarCal::dumpData,
// none when there is no point) and OUTPUT.stats one line per annotation in
// the final order, "NAME<TAB>MEAN<TAB>SIGMA" with every digit (%.17g).
//
//   VarCalDump <VarCal's options> OUTPUT
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/varcal/VarCal.h"
#include "driver/algos/TestAlgorithms.h"

namespace {
class VarCalDump : public VarCal {
public:
    using VarCal::VarCal;

    void finish() override {
        VarCal::finish();
        std::vector<VariantDatum*> points;
        for (VariantDatum& point : data) points.push_back(&point);
        dumpData(points, outputPath + ".points");
        const std::string path = outputPath + ".stats";
        FILE* out = fopen(path.c_str(), "w");
        if (!out) throw std::runtime_error("cannot open " + path + ": " + strerror(errno));
        for (size_t j = 0; j < means.size(); ++j)
            fprintf(out, "%s\t%.17g\t%.17g\n", annotationNames[j].c_str(), means[j], sigmas[j]);
        if (fclose(out) != 0) throw std::runtime_error("cannot write " + path);
    }
};
}  // namespace

void register_test_varcal() { static TemplateAlgoBuilder<VarCalDump> builder("VarCalDump"); }
