#pragma once
#include <cmath>
#include <cstdint>

// Likelihoods turned into the numbers the callers write: integers that
// saturate instead of overflowing, and log10 likelihoods quantised to the
// tenths of a phred unit that PL keeps.

// A 64-bit integer as a 32-bit one, saturated.
inline int32_t saturated_int32(int64_t value) {
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

// A double as a 32-bit int, truncated toward zero. NaN and values at or
// past the top give the largest int, values at or past the bottom the
// smallest: a likelihood of minus infinity (a base of quality 0) or NaN is
// as far from the best as an int can say, never an undefined conversion.
inline int32_t saturated_int(double value) {
    if (!(value < 2147483647.0)) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// The same, rounded half away from zero first. Within the int range the
// truncation and its remainder (exact, as a fraction of a double is) round
// without a libm call: the gVCF blocks round several PLs per position.
inline int32_t saturated_round(double value) {
    if (value > -2147483648.0 && value < 2147483647.0) {
        const int64_t whole = int64_t(value);
        const double rest = value - double(whole);
        return saturated_int32(whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0));
    }
    return saturated_int(std::round(value));
}

// A log10 likelihood relative to the best one, rounded to the tenth of a
// phred unit that its PL keeps: round(-10 (value - best)) / -10.
inline double quantised_log10(double value, double best) { return std::round((value - best) * -10) * -0.1; }
