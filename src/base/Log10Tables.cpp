/*
 * Fills the two process-wide table sets and does the base-10 log arithmetic that the header leaves
 * out of line. Start-up goes through init_log10_tables, which builds the double set first because
 * most of the float set is converted from it. The integer functions read the logarithm and
 * factorial vectors and compute directly past their end; the binomial functions are built on them.
 * The range sums and the normalising work on the caller's values alone and need no table.
 */
#include "base/Log10Tables.h"

#include <math.h>

#include <cmath>

// Every entry below is reproduced bit for bit: keep each expression's operation
// order, its products (never a division where a product is written) and its
// libm function exactly as they are. The build uses -ffp-contract=off, so no
// multiply-add is fused behind our back.

namespace {
constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double LOG10_E_MATCH = 0.43429448190325176;      // 1 / ln 10 for match_to_match
constexpr double LOG10_E_FACTORIAL = 0.4342944819032518;   // one bit apart: keep both

// Entry 10000 has x = -1 and holds log10(1.1), about 0.0414.
double jacobian_entry(int i) {
    const double x = double(-i) * 0.0001;
    return log10(1 + pow(10, x));
}

// Adds the two error probabilities in log space, then takes the complement. For max = min = 10, s
// is -1 + log10(2) = -0.699, p is 0.2 and the entry is 0.8.
double match_to_match_entry(int max, int min) {
    double s = min * (-0.1);
    // The second term is computed here, not read from the jacobian, and a
    // difference of exactly 80 tenths still counts.
    if (1000 * (max - min) <= 80000) {
        const double d = (-1000 * (max - min)) * 0.0001;
        s += log10(1 + pow(10, d));
    }
    const double p = pow(10, s);
    // Two low qualities can add up to an error of 1 or more: with both 0, p is 2. log1p has no
    // finite value there, so minus infinity makes the entry 0.
    const double l = p < 1 ? log1p(-p) : NEG_INF;
    return pow(10, LOG10_E_MATCH * l);
}

void build_double_set(Log10Tables<double>& t) {
    t.grow(LOG10_TABLE_SIZE);
    t.jacobian.resize(JACOBIAN_SIZE);
    for (int i = 0; i < JACOBIAN_SIZE; ++i) t.jacobian[i] = jacobian_entry(i);
    t.error_prob.resize(ERROR_PROB_SIZE);
    for (int i = 0; i < ERROR_PROB_SIZE; ++i) t.error_prob[i] = pow(10, (-i) / 10.0);
    t.match_to_match.resize(MATCH_TO_MATCH_SIZE);
    // Rows of a triangle laid end to end: max 3, min 1 is at 6 + 1 = 7, and the last entry, 254
    // with 254, is at 32639, which fills the table exactly.
    for (int max = 0; max < 255; ++max)
        for (int min = 0; min <= max; ++min)
            t.match_to_match[max * (max + 1) / 2 + min] = match_to_match_entry(max, min);
}

// The float set converts the double results, except error_prob (a float
// power) and log10_factorial (a float running sum, made by grow).
void build_float_set(Log10Tables<float>& t, const Log10Tables<double>& from) {
    t.grow(LOG10_TABLE_SIZE);
    t.jacobian.assign(from.jacobian.begin(), from.jacobian.end());
    t.error_prob.resize(ERROR_PROB_SIZE);
    for (int i = 0; i < ERROR_PROB_SIZE; ++i) t.error_prob[i] = powf(10.0f, float(-i) / 10.0f);
    t.match_to_match.assign(from.match_to_match.begin(), from.match_to_match.end());
}

template <class T>
T nan_value() {
    return std::numeric_limits<T>::quiet_NaN();
}

// Factors out the maximum so the powers do not all underflow. For {-400, -400} a plain 10^-400 is
// 0 in double, but the shifted powers add up to 2 and the result is -399.699.
template <class T>
T sum_range(const T* first, const T* last) {
    if (first == last) return T(NEG_INF);
    T m = *first;
    for (const T* p = first + 1; p != last; ++p)
        if (*p > m) m = *p;
    // With only minus infinities, the subtraction below would give NaN.
    if (m == T(NEG_INF)) return m;
    T sum = 0;
    if constexpr (sizeof(T) == sizeof(float)) {
        for (const T* p = first; p != last; ++p) sum += powf(10.0f, *p - m);
        return log10f(sum) + m;
    } else {
        for (const T* p = first; p != last; ++p) sum += pow(10.0, *p - m);
        return log10(sum) + m;
    }
}

// For {-1, -1} the log sum s is -0.699, so the output is -0.301 twice, or 0.5 twice without
// log_output. With subtract_max_only the values stay logarithms whatever log_output says, and the
// largest becomes 0.
template <class T>
void normalize(T* first, T* last, bool log_output, bool subtract_max_only) {
    if (first == last) return;
    T m = *first;
    for (T* p = first + 1; p != last; ++p)
        if (*p > m) m = *p;
    if (subtract_max_only) {
        for (T* p = first; p != last; ++p) *p -= m;
        return;
    }
    T sum = 0, s;
    if constexpr (sizeof(T) == sizeof(float)) {
        for (T* p = first; p != last; ++p) sum += powf(10.0f, *p - m);
        s = log10f(sum) + m;
    } else {
        for (T* p = first; p != last; ++p) sum += pow(10.0, *p - m);
        s = log10(sum) + m;
    }
    for (T* p = first; p != last; ++p) {
        if (log_output)
            *p -= s;
        else if constexpr (sizeof(T) == sizeof(float))
            *p = powf(10.0f, *p - s);
        else
            *p = pow(10.0, *p - s);
    }
}

template <class T>
T binomial_probability(int n, int k, T log10p) {
    // A logarithm above 0 by no more than this counts as probability 1; the next line then uses 0
    // for the complement's logarithm instead of taking the logarithm of a value that may be
    // negative.
    if (double(log10p) > 1e-18) return nan_value<T>();
    const T c = log10p > 0 ? T(0) : T(log10(1 - pow(10, double(log10p))));
    return log10_binomial_coefficient<T>(n, k) + T(k) * log10p + T(n - k) * c;
}
}  // namespace

// Continues from the present end, so existing entries keep their values and a smaller n changes
// nothing.
template <class T>
void Log10Tables<T>::grow(int n) {
    if (n <= int(log10_of.size())) return;
    size_t i = log10_of.size();
    log10_of.resize(n);
    log10_factorial.resize(n);
    if (i == 0) {
        log10_of[0] = T(NEG_INF);
        // 0! is 1, so the running sum starts at 0 and skips log10_of[0], whose minus infinity
        // would spoil every later entry. Entry 3 is 0 + 0.301 + 0.477 = 0.778, log10(6).
        log10_factorial[0] = 0;
        i = 1;
    }
    for (; i < size_t(n); ++i) {
        log10_of[i] = T(log10(double(i)));
        log10_factorial[i] = log10_factorial[i - 1] + log10_of[i];
    }
}

template struct Log10Tables<double>;
template struct Log10Tables<float>;

// An empty jacobian marks a set as not built, since grow never touches that vector. Growing a set
// earlier therefore does not stop it from being built here.
void init_log10_tables() {
    Log10Tables<double>& doubles = log10_tables<double>();
    if (doubles.jacobian.empty()) build_double_set(doubles);
    Log10Tables<float>& floats = log10_tables<float>();
    if (floats.jacobian.empty()) build_float_set(floats, doubles);
}

void grow_log10_tables(int n) { log10_tables<double>().grow(n); }

double log10_sum_range(const double* first, const double* last) { return sum_range(first, last); }
float log10_sum_range(const float* first, const float* last) { return sum_range(first, last); }
double log10_sum_range(const std::vector<double>& v, int from, int to) {
    return sum_range(v.data() + from, v.data() + to);
}
float log10_sum_range(const std::vector<float>& v, int from, int to) {
    return sum_range(v.data() + from, v.data() + to);
}
double log10_sum_range(const std::vector<double>& v, int from) {
    return sum_range(v.data() + from, v.data() + v.size());
}
float log10_sum_range(const std::vector<float>& v, int from) {
    return sum_range(v.data() + from, v.data() + v.size());
}

void normalize_log10(double* first, double* last, bool log_output, bool subtract_max_only) {
    normalize(first, last, log_output, subtract_max_only);
}
void normalize_log10(float* first, float* last, bool log_output, bool subtract_max_only) {
    normalize(first, last, log_output, subtract_max_only);
}
void normalize_log10(std::vector<double>& v, bool log_output, bool subtract_max_only) {
    normalize(v.data(), v.data() + v.size(), log_output, subtract_max_only);
}
void normalize_log10(std::vector<float>& v, bool log_output, bool subtract_max_only) {
    normalize(v.data(), v.data() + v.size(), log_output, subtract_max_only);
}

// The direct computation is the same expression that grow stores, so the table's size does not
// affect the result.
template <class T>
T log10_int(int n) {
    if (n < 0) return nan_value<T>();
    const std::vector<T>& table = log10_tables<T>().log10_of;
    if (size_t(n) < table.size()) return table[n];
    return T(log10(double(n)));
}

template <class T>
T log10_factorial(int n) {
    if (n < 0) return nan_value<T>();
    const std::vector<T>& table = log10_tables<T>().log10_factorial;
    if (size_t(n) < table.size()) return table[n];
    int sign;  // lgamma_r: the plain lgamma writes a global, and we run on many threads
    // lgamma(n + 1) is ln(n!), and the constant converts it to base 10. This is not the running
    // sum of the table, so growing the table can change the last bits of a result.
    return T(lgamma_r(n + 1, &sign) * LOG10_E_FACTORIAL);
}

// For n = 4, k = 2 this is 1.380 - 0.301 - 0.301 = 0.778, log10(6).
template <class T>
T log10_binomial_coefficient(int n, int k) {
    if (n < 0 || k < 0 || n < k) return nan_value<T>();
    return log10_factorial<T>(n) - log10_factorial<T>(k) - log10_factorial<T>(n - k);
}

// The templates are defined here and not in the header, so other units can link only to these two
// types.
template double log10_int<double>(int);
template float log10_int<float>(int);
template double log10_factorial<double>(int);
template float log10_factorial<float>(int);
template double log10_binomial_coefficient<double>(int, int);
template float log10_binomial_coefficient<float>(int, int);

double log10_binomial_probability(int n, int k, double log10p) {
    return binomial_probability(n, k, log10p);
}
float log10_binomial_probability(int n, int k, float log10p) {
    return binomial_probability(n, k, log10p);
}
