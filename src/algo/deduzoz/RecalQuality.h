#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The quality arithmetic that counting, table files and applying share.

// Highest candidate quality of empiricalQuality.
inline constexpr int RECAL_MAX_EMPIRICAL_QUALITY = 60;

// The posterior-mode quality of a cell of n observations and e errors (a
// double, cell errors * 2^-24) under a prior centred on the reported quality:
// a whole number from 0 to min(60, maxQuality). Reads the log10 tables and the
// recalibration prior, so both must be built.
double empiricalQuality(uint64_t observations, int32_t maxQuality, double reportedQuality, double errors);

// map[clamp(round(value))], the index clamped to 1 .. maxQuality (taken as an
// unsigned byte).
uint8_t roundQuantize(const uint8_t* map, int32_t maxQuality, double value);

// "M" 0, "I" 1, "D" 2; any other text is reported and gives 3.
int eventTypeIndex(std::string_view text);

// The code of the first platform alias, in byte order of the aliases, that
// occurs anywhere in the upper-cased text; -1 when none does.
int32_t getPlatformIndex(const std::string& platformText);

// The four cycle-slot arrays of maximumCycleValue entries each: cycles 1..L,
// L..1, -1..-L, -L..-1 mapped to their cycle column (cycle - minCycle), a cycle
// outside minCycle..maxCycle to the out-of-range column.
void makeCycleSlots(int32_t maximumCycleValue, int32_t minCycle, int32_t maxCycle, std::vector<int32_t>& slots);
