#!/usr/bin/python3
"""Makes tnsnv_power.tsv, the reference values of TNsnv's power tables.

Written from the formulas of the caller's power calculators alone, with
scipy's binomial distribution in place of the caller's sums of log10
binomial terms: P(at least k of n) is binom.sf, P(at least k reference reads)
is binom.cdf of the non-reference count. Run with Debian's python3-scipy:

    /usr/bin/python3 tests/data/make_tnsnv_power.py > tests/data/tnsnv_power.tsv

The settings are TNsnv's defaults, each taken in single precision and
widened as the caller keeps them: error rate 0.001, contaminant fraction
max(0, 0.02), min_tumor_lod 6.3, power_allele_frac 0.3, min_strand_bias_lod
2.0 (null fraction 0), min_normal_lod 2.2, min_dbsnp_normal_lod 5.5.

One row per depth: 0 to 1023 (the tables) and a few deeper ones (computed on
demand). Columns: depth, tumor power, normal power, dbSNP normal power, the
strand test's minimum alternate count and interpolation fraction, and the
strand artifact power at alternate fractions 0.05, 0.2 and 0.5. A minimum
count of -1 means none reaches the threshold; the fraction is 0 unless the
count is 1 or more.
"""
import sys

import numpy as np
from scipy.stats import binom

f32 = lambda v: float(np.float32(v))
E = f32(0.001)
CONTAMINANT = max(f32(0), f32(0.02))
TUMOR_LOD = f32(6.3)
POWER_AF = f32(0.3)
STRAND_LOD = f32(2.0)
NORMAL_LOD = f32(2.2)
DBSNP_NORMAL_LOD = f32(5.5)
STRAND_FRACTIONS = (0.05, 0.2, 0.5)
DEPTHS = list(range(1024)) + [1024, 1025, 1500, 2047, 3000]
TIE = 1e-9  # a LOD this near its threshold could fall on either side


def min_alt_count(n, e, c, t):
    """The first alternate count i of n whose LOD (fraction i/n against
    min(c, i/n)) reaches t, with the interpolation fraction."""
    if n == 0:
        return -1, 0.0
    i = np.arange(n + 1, dtype=float)
    g = i / n
    h = np.minimum(c, g)
    with np.errstate(divide="ignore", invalid="ignore"):
        alt = (n - i) * np.log10(e * g + (1 - e) * (1 - g)) + i * np.log10((1 - e) * g + (1 - g) * e)
        null = (n - i) * np.log10(e * h + (1 - e) * (1 - h)) + i * np.log10((1 - h) * e + h * (1 - e))
    lod = alt - null
    if np.any(np.abs(lod - t) < TIE):
        sys.exit(f"depth {n}: a LOD ties the threshold {t}")
    reached = np.nonzero(lod >= t)[0]
    if len(reached) == 0:
        return -1, 0.0
    k = int(reached[0])
    if k == 0:
        return 0, 0.0
    return k, 1 - (t - lod[k - 1]) / (lod[k] - lod[k - 1])


def detection_power(n, k, frac, p):
    if k < 0:
        return 0.0
    power = binom.sf(k - 1, n, p)
    if k > 0:
        power += binom.pmf(k - 1, n, p) * frac
    return power


def tumor_power(n):
    k, frac = min_alt_count(n, E, CONTAMINANT, TUMOR_LOD)
    return detection_power(n, k, frac, (1 - E) * POWER_AF + (1 - POWER_AF) * E)


def normal_power(n, t):
    """Homozygous reference against heterozygous, by the count of reference
    reads; the non-reference count is Binomial(n, e)."""
    k = np.arange(n + 1, dtype=float)
    lod = k * np.log10(1 - E) + (n - k) * np.log10(E) - n * np.log10(0.5)
    if np.any(np.abs(lod - t) < TIE):
        sys.exit(f"depth {n}: a normal LOD ties the threshold {t}")
    reached = np.nonzero(lod >= t)[0]
    if len(reached) == 0:
        return 0.0
    first = int(reached[0])
    power = binom.cdf(n - first, n, E)
    if first != 0:
        power += binom.pmf(n + 1 - first, n, E) * (1 - (t - lod[first - 1]) / (lod[first] - lod[first - 1]))
    return power


def main():
    print("depth\ttumor\tnormal\tnormal_dbsnp\tstrand_min_count\tstrand_frac\t" +
          "\t".join(f"strand_{x}" for x in STRAND_FRACTIONS))
    for n in DEPTHS:
        k, frac = min_alt_count(n, E, 0.0, STRAND_LOD)
        strand = [detection_power(n, k, frac, (1 - E) * x + (1 - x) * E) for x in STRAND_FRACTIONS]
        values = [tumor_power(n), normal_power(n, NORMAL_LOD), normal_power(n, DBSNP_NORMAL_LOD)]
        print("\t".join([str(n)] + ["%.17g" % v for v in values] + [str(k), "%.17g" % frac] +
                        ["%.17g" % v for v in strand]))


main()
