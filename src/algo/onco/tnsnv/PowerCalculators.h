#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// The power of the caller's tests: the probability that a test at a given
// read depth could have succeeded. Depths below the table size are read
// from tables built once; deeper ones are computed when asked. Read-only
// once built, shared by every engine.
//
// e is the sequencing error rate, c the fraction the null hypothesis allows
// (contamination), T the LOD threshold of the test.

// The smallest alternate read count of n reads whose LOD, an alternate
// fraction of count/n against one of at most c, reaches T; -1 when none
// does (always for n = 0). frac interpolates the LOD between count - 1 and
// count, for a count of 1 or more; it is 0 for a count of 0 or -1.
void findMinAltCount(int n, int32_t& minCount, double& frac, double e, double c, double T);

// Power to detect an alternate allele at fraction af in the tumor.
class TumorPowerCalculator {
public:
    void build(int N, double e, double c, double T, double af);
    double power(int depth) const;

private:
    double compute(int depth) const;

    double e = 0, c = 0, T = 0, af = 0;
    std::vector<double> table;
};

// Power to detect, on one strand, an alternate allele at fraction x.
class StrandArtifactPowerCalculator {
public:
    void build(int N, double e, double c, double T);
    double power(int depth, double x) const;

private:
    double e = 0, c = 0, T = 0;
    std::vector<int32_t> minCount;
    std::vector<double> frac;
};

// Power to tell a homozygous reference normal from a heterozygous one.
class NormalPowerCalculator {
public:
    void build(int N, double e, double T);
    double power(int depth) const;

private:
    double e = 0, T = 0;
    std::vector<double> table;
};

double computeNormalPower(int n, double e, double T);

// One engine's memory of the powers it asked for, by depth: beyond the
// calculators' tables each power costs a sum over the depth, and deep data
// asks for the same few depths at position after position.
class PowerCache {
public:
    template <class Compute>
    double get(int depth, Compute compute) {
        if (depth < 0) return compute(depth);
        if (size_t(depth) >= values.size()) values.resize(size_t(depth) + 1, std::numeric_limits<double>::quiet_NaN());
        double& value = values[size_t(depth)];
        if (std::isnan(value)) value = compute(depth);
        return value;
    }

private:
    std::vector<double> values;  // NaN: not asked yet
};
