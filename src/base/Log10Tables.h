#pragma once
#include <cstdint>
#include <limits>
#include <vector>

// Probabilities in the likelihood code are base-10 logarithms. These tables
// are shared by every model, and the callers' results are compared bit for bit
// across runs and machines, so each entry is built in one fixed order of
// double operations (see Log10Tables.cpp); changing that order changes calls.
template <class T>
struct Log10Tables {
    std::vector<T> log10_of;         // [0] = -inf, [i] = log10(i)
    std::vector<T> log10_factorial;  // running sum of log10_of: log10(i!)
    std::vector<T> jacobian;         // [i] = log10(1 + 10^(-i * 0.0001)), i <= 80000
    std::vector<T> error_prob;       // [i] = 10^(-i / 10), i < 128
    // 1 - 10^(log10 of 10^(-min/10) + 10^(-max/10)) at max * (max + 1) / 2 + min,
    // for 0 <= min <= max < 255.
    std::vector<T> match_to_match;

    // Extends log10_of and log10_factorial to at least n entries. Reallocates:
    // only during set-up, while no other thread reads the tables.
    void grow(int n);
};

inline constexpr int LOG10_TABLE_SIZE = 201;
inline constexpr int JACOBIAN_SIZE = 80001;
inline constexpr int ERROR_PROB_SIZE = 128;
inline constexpr int MATCH_TO_MATCH_SIZE = 255 * 256 / 2;

// The two process-wide sets. Built by init_log10_tables() at start-up.
template <class T>
inline Log10Tables<T>& log10_tables() {
    static Log10Tables<T> instance;
    return instance;
}

// Start-up step: builds the double set, then the float set from it. Does
// nothing once they are built.
void init_log10_tables();
// Grows the double set (the float set never grows).
void grow_log10_tables(int n);

namespace log10_detail {
template <class T>
inline T sum_log10(T a, T b) {
    T lo = a, hi = b;
    if (a > b) {
        lo = b;
        hi = a;
    }
    if (lo < std::numeric_limits<T>::lowest() || hi < std::numeric_limits<T>::lowest()) return hi;
    const T d = hi - lo;
    // The negated test also keeps a NaN argument from indexing the table:
    // NaN propagates, and two +inf give +inf.
    if (!(d < T(8))) return d >= T(8) ? hi : lo + hi;
    const double t = double(d) * 10000;
    const int index = t > 0 ? int(t + 0.5) : int(t - 0.5);
    return hi + log10_tables<T>().jacobian[index];
}
}  // namespace log10_detail

// Table approximation of log10(10^a + 10^b); differences of 8 or more give the
// larger argument. Calls no logarithm or power function.
inline double log10_sum_log10(double a, double b) { return log10_detail::sum_log10(a, b); }
inline float log10_sum_log10(float a, float b) { return log10_detail::sum_log10(a, b); }
inline double log10_sum_log10(double a, double b, double c) {
    return log10_sum_log10(a, log10_sum_log10(b, c));
}
inline float log10_sum_log10(float a, float b, float c) {
    return log10_sum_log10(a, log10_sum_log10(b, c));
}

// log10 of the sum of 10^v over the range, computed exactly; -inf when empty.
double log10_sum_range(const double* first, const double* last);
float log10_sum_range(const float* first, const float* last);
double log10_sum_range(const std::vector<double>& v, int from, int to);
float log10_sum_range(const std::vector<float>& v, int from, int to);
double log10_sum_range(const std::vector<double>& v, int from);
float log10_sum_range(const std::vector<float>& v, int from);

// In place: subtract the maximum only, or normalise to log10 values (or to
// probabilities without log_output) whose 10-powers sum to 1.
void normalize_log10(double* first, double* last, bool log_output, bool subtract_max_only);
void normalize_log10(float* first, float* last, bool log_output, bool subtract_max_only);
void normalize_log10(std::vector<double>& v, bool log_output, bool subtract_max_only);
void normalize_log10(std::vector<float>& v, bool log_output, bool subtract_max_only);

// Integer functions: log10_int<float>(n) reads the float set. Beyond the
// tables they compute directly and never grow them. Negative input is NaN.
template <class T = double>
T log10_int(int n);
template <class T = double>
T log10_factorial(int n);
template <class T = double>
T log10_binomial_coefficient(int n, int k);

// log10 of the probability of k successes in n trials, each of probability
// 10^log10p; NaN when log10p is above 1e-18.
double log10_binomial_probability(int n, int k, double log10p);
float log10_binomial_probability(int n, int k, float log10p);
