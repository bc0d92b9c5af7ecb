/*
 * Computes the log10 of the engines' scale once per element type and layout and serves it from a
 * function-local static, whose initialisation C++ makes thread-safe.
 */
#include "algo/pairhmm/EngineScale.h"

#include <cmath>

namespace {
struct ScaleConstants {
    double readByHaplotype[2];  // double, float
    double haplotypeByRead[2];
};

template <class T>
double scale_log10() {
    // A power of two within float's exponent range, so the conversion is exact and only the
    // logarithm rounds differently per type.
    const T scale = T(ENGINE_SCALE);
    return double(std::log10(scale));
}

const ScaleConstants& scale_constants() {
    static const ScaleConstants constants = {
        {scale_log10<double>(), scale_log10<float>()},
        {scale_log10<double>(), scale_log10<float>()},
    };
    return constants;
}
}  // namespace

template <class T>
double engine_scale_log10(EngineLayout layout) {
    const ScaleConstants& c = scale_constants();
    // Index 0 is double and 1 is float, matching the order of the initialisers.
    const int type = sizeof(T) == sizeof(double) ? 0 : 1;
    return layout == EngineLayout::ReadByHaplotype ? c.readByHaplotype[type] : c.haplotypeByRead[type];
}

template double engine_scale_log10<double>(EngineLayout);
template double engine_scale_log10<float>(EngineLayout);

void init_engine_scale_constants() { scale_constants(); }
