#pragma once
#include <cstdint>

#include "algo/deduzoz/QuantizationMap.h"

// Reduces the 94 qualities 0..93 to at most levels quantized qualities by
// greedily merging the adjacent pair whose merged error rate strays least,
// weighted by observations, from the rates of the qualities it swallows.
// Qualities up to minInterestingQuality merge at no cost. The map gets one
// entry per quality: the quantized quality and the histogram count.
void quantizeQualities(const uint64_t* histogram, int32_t levels, int32_t minInterestingQuality, int32_t maxQuality,
                       QuantizationMap& map);

// The quantized quality of a merged interval of observations and errors:
// maxQuality when it holds no observations.
uint8_t mergedIntervalQuality(uint64_t observations, uint64_t errors, int32_t maxQuality);
