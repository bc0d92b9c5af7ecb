#pragma once
#include <cmath>
#include <cstdint>

// Recalibration events, in the order every per-event structure keeps them.
enum RecalEvent : int { EVENT_SUBSTITUTION = 0, EVENT_INSERTION = 1, EVENT_DELETION = 2 };
inline constexpr int RECAL_EVENT_COUNT = 3;

// Where an event's quality sits among the quality indexes 0 to 93:
// insertion and deletion qualities travel as the letters of BI and BD
// (Phred + 33), substitution qualities as plain Phred.
inline constexpr int32_t recalQualityOffset(int event) { return event == EVENT_SUBSTITUTION ? 0 : 33; }

// One counting or loaded cell. Errors are fixed point with 24 fractional bits,
// so that fractional errors add up exactly and merge the same in any order.
struct RecalEntry {
    double reportedQuality = 0;    // 0 in counting cells
    double empiricalQuality = -1;  // -1 until one is computed
    uint64_t observations = 0;
    uint64_t errors = 0;           // in units of 2^-24 errors
};
static_assert(sizeof(RecalEntry) == 32, "cells are packed densely, about 9 MiB per read group");

inline constexpr double RECAL_ERROR_SCALE = 16777216.0;  // 2^24

// A fraction of an error in fixed point: nearest, ties to even (the default
// rounding mode, which the program never changes).
inline uint64_t errorsFixedPoint(double fraction) {
    return static_cast<uint64_t>(std::nearbyint(fraction * RECAL_ERROR_SCALE));
}

inline double errorsAsDouble(uint64_t fixedPoint) { return double(fixedPoint) / RECAL_ERROR_SCALE; }
