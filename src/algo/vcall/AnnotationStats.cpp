#include "algo/vcall/AnnotationStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Log10Tables.h"

namespace {
constexpr double TWO_PI = 6.283185307179586;

// Tables summed over the samples of a joint run hold millions of reads in a
// cell, so the total and every cell x 200 are taken in 64 bits.
void scale_large_table(int32_t table[4]) {
    const int64_t n = int64_t(table[0]) + table[1] + table[2] + table[3];
    if (n <= 400) return;
    for (int i = 0; i < 4; ++i) table[i] = int32_t(int64_t(table[i]) * 200 / n);
}

// A table on one of the two walks away from the observed one, or false once
// a cell would go below zero.
bool step_table(int32_t table[4], int direction) {
    const int32_t next[4] = {table[0] + direction, table[1] - direction, table[2] - direction, table[3] + direction};
    for (int32_t cell : next)
        if (cell < 0) return false;
    std::copy(next, next + 4, table);
    return true;
}

// The exact distribution memoised per thread: a rank-sum test of two groups
// of up to eight values otherwise walks the whole recursion tree again for
// every site. Every entry is computed by the same expression as without the
// memo, so the values are the same bits.
constexpr int MEMO_GROUP = 8;
constexpr int MEMO_U = MEMO_GROUP * MEMO_GROUP / 2;

double u_probability(int m, int n, int u);

double u_probability_folded(int s, int t, int u) {
    if (t == 0) return u == 0 ? 1.0 : 0.0;
    return (s * u_probability(s - 1, t, u - t) + t * u_probability(s, t - 1, u)) / (s + t);
}

double u_probability(int m, int n, int u) {
    if (u < 0) return 0;
    if (u > m * n / 2) u = m * n - u;
    if (u < 0) return 0;  // beyond m x n: what the recursion would find
    const int s = std::min(m, n), t = std::max(m, n);
    if (t > MEMO_GROUP) return u_probability_folded(s, t, u);
    thread_local double memo[MEMO_GROUP + 1][MEMO_GROUP + 1][MEMO_U + 1];
    thread_local bool known[MEMO_GROUP + 1][MEMO_GROUP + 1][MEMO_U + 1];
    if (!known[s][t][u]) {
        memo[s][t][u] = u_probability_folded(s, t, u);
        known[s][t][u] = true;
    }
    return memo[s][t][u];
}
}  // namespace

double hypergeometric_probability(const int32_t table[4]) {
    const int32_t a = table[0], b = table[1], c = table[2], d = table[3];
    const double lf = log10_factorial(a + b) + log10_factorial(c + d) + log10_factorial(a + c) +
                      log10_factorial(b + d) - log10_factorial(a) - log10_factorial(b) - log10_factorial(c) -
                      log10_factorial(d) - log10_factorial(a + b + c + d);
    return std::pow(10.0, lf);
}

double fisher_exact_pvalue(int32_t table[4]) {
    scale_large_table(table);
    const double p0 = hypergeometric_probability(table);
    const double threshold = p0 + 1e-10 * p0;
    double sum = p0;
    for (int direction : {-1, 1}) {
        int32_t walk[4] = {table[0], table[1], table[2], table[3]};
        while (step_table(walk, direction)) {
            const double p = hypergeometric_probability(walk);
            if (p <= threshold) sum += p;
        }
    }
    return std::min(1.0, sum);
}

double strand_odds_ratio(int32_t table[4]) {
    for (int i = 0; i < 4; ++i) ++table[i];
    const double a = table[0], b = table[1], c = table[2], d = table[3];
    const double r = (a * d) / (b * c);
    const double refRatio = std::min(a, b) / std::max(a, b);
    const double altRatio = std::min(c, d) / std::max(c, d);
    return std::log((r + 1 / r) * refRatio / altRatio);
}

double mann_whitney_u_probability(int m, int n, int u) { return u_probability(m, n, u); }

double rank_sum_z(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t m = x.size(), n = y.size();
    if (m == 0 || n == 0) return std::numeric_limits<double>::quiet_NaN();
    // Each annotated site ranks its reads; the sorted copy reuses its memory.
    thread_local std::vector<double> sortedY;
    sortedY.assign(y.begin(), y.end());
    std::sort(sortedY.begin(), sortedY.end());
    double u = 0;
    for (double value : x) {
        const auto below = std::lower_bound(sortedY.begin(), sortedY.end(), value);
        const auto above = std::upper_bound(below, sortedY.end(), value);
        u += double(below - sortedY.begin()) + 0.5 * double(above - below);
    }
    const double mn = double(m) * double(n);
    if (m < 9 && n < 9 && (n < 8 || m < 6)) {
        const double p = mann_whitney_u_probability(int(m), int(n), int(std::lround(u)));
        const double w = -std::log(p * p * TWO_PI * double(m + n + 2) * mn / 12);
        if (!(w >= 0)) return 0;
        const double z = std::sqrt(w);
        return u - mn / 2 < 0 ? -z : z;
    }
    return (u - (mn + 1) / 2) / std::sqrt(double(m + n + 1) * mn / 12);
}

double hwe_excess_het_pvalue(int32_t& homRef, int32_t het, int32_t& homAlt) {
    if (homRef > homAlt) std::swap(homRef, homAlt);
    // Joint runs sum thousands of samples: R x C is taken in 64 bits.
    const int64_t rare = homRef, common = homAlt;
    const int64_t r = 2 * rare + het, c = het + 2 * common, n = rare + het + common;
    if (r < 2) return 0.5;
    int64_t mid = r * c / (2 * n - 1);
    if ((mid & 1) != (r & 1)) ++mid;
    thread_local std::vector<double> p;
    p.assign(size_t(r) + 1, 0.0);
    p[size_t(mid)] = 1;
    double sum = 1;
    for (int64_t h = mid; h < r; h += 2) {
        p[size_t(h + 2)] = p[size_t(h)] * (double(r - h) * double(c - h)) / (double(h + 1) * double(h + 2));
        sum += p[size_t(h + 2)];
    }
    for (int64_t h = mid - 2; h >= 0; h -= 2) {
        const int64_t g = r - h;
        p[size_t(h)] = p[size_t(h + 2)] * (double(h + 1) * double(h + 2)) / (double(g) * double(c - r + g));
        sum += p[size_t(h)];
    }
    double tail = 0.5 * p[size_t(het)];
    for (int64_t k = int64_t(het) + 2; k <= r; k += 2) tail += p[size_t(k)];
    return tail / sum;
}
