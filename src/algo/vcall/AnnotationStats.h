#pragma once
#include <cstdint>
#include <vector>

// The statistics of the germline annotators. Strand tables are ordered
// [REF forward, REF reverse, ALT forward, ALT reverse]. Pure functions: any
// thread may call them.

// Two-sided Fisher's exact test; a table of more than 400 reads is first
// scaled to about 200 (cells truncated, in place).
double fisher_exact_pvalue(int32_t table[4]);
double hypergeometric_probability(const int32_t table[4]);
// ln((R + 1/R) x ref ratio / alt ratio) after adding 1 to every cell (in place).
double strand_odds_ratio(int32_t table[4]);
// Wilcoxon rank-sum z of x against y: exact for small groups, normal
// approximation otherwise; NaN when either group is empty.
double rank_sum_z(const std::vector<double>& x, const std::vector<double>& y);
// The probability that the Mann-Whitney U of groups of m and n equals u.
double mann_whitney_u_probability(int m, int n, int u);
// Exact Hardy-Weinberg test of excess heterozygosity; the homozygous counts
// may be swapped in place.
double hwe_excess_het_pvalue(int32_t& homRef, int32_t het, int32_t& homAlt);
