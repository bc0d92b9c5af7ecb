#pragma once
#include <cinttypes>
#include <cstdint>
#include <string>

#include "base/StringFormat.h"

// The small text helpers of the evaluation report.

// a / b in double precision, b taken as 1 when it is 0: a ratio of nothing
// counted reads 0 (or the count itself) instead of NaN or infinity.
inline double ratio(double a, double b) { return a / (b == 0 ? 1.0 : b); }

// One tab-led column of the report: a count, or a number with two decimals.
inline void appendCount(std::string& out, int64_t value) { appendf(out, "\t%" PRId64, value); }
inline void appendCount(std::string& out, uint64_t value) { appendf(out, "\t%" PRIu64, value); }
inline void appendFixed2(std::string& out, double value) { appendf(out, "\t%.2f", value); }
