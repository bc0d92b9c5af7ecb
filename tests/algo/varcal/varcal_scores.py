#!/usr/bin/env python3
"""An independent account of VarCal's scores, for the peer test of the recal
file: the points of varcal_points.py (same inputs, read by bcftools), then
the missing marks, the normalisation and the order of the annotations, the
good model (k-means start, variational fitting, final maximum-likelihood
step) and its scores, the bad training set and model, the contrastive
VQSLOD and the culprit, with numpy (and scipy's digamma) and the same
java.util.Random.

  varcal_scores.py GAUSSIANS NEG_GAUSSIANS BAD_LOD_THRESH PARTSIZE POINTS-ARGUMENTS...

POINTS-ARGUMENTS are those of varcal_points.py (FAI CALLS ANNOTATIONS
VARTYPE IGNORED [LABELS SITES]...).
The other model options are VarCal's defaults.

Prints one line per written point, in data order, as the recal file holds
it: "CHROM<TAB>POS<TAB>INFO", INFO being END, the training flags, VQSLOD
and the culprit; VQSLOD in full, as the file's four decimals may round a
value at the edge of two the other way.

Two choices of ours that the textbook model lacks are followed: the final
step keeps the prior's scatter (identity / 200) in each covariance, and a
component left without responsibility there gets weight 0.
"""
import math
import os
import sys

import numpy as np
from scipy.special import digamma

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from varcal_points import JavaRandom, collect, mean_and_sigma  # noqa: E402

SHRINKAGE, DIRICHLET, PRIOR_COUNTS = 1.0, 0.001, 20.0
KMEANS_ITER, MAX_ITER, MIN_ITER, PROB_TOL = 100, 150, 2, 0.002
ITER_FOR_MARGINAL, STD_THRESH, MIN_ACCEPT_LOD = 20, 10.0, -2000.0
HALF_LOG10_E = 0.21714724095162588
LOG10_TWO_PI = 0.798179868358115
SQRT_TWO_PI = 2.5066282746310002
LARGEST = 1.7976931348623157e308
SMALLEST_NORMAL = 2.2250738585072014e-308


def log_determinant(sigma, log):
    try:
        return 2.0 * sum(log(d) for d in np.diag(np.linalg.cholesky(sigma)))
    except np.linalg.LinAlgError:
        d = np.linalg.det(sigma)
        return log(d if d > 0 else SMALLEST_NORMAL)


def log10_sum_of_powers(terms, axis):
    """log10 of the sum of 10^terms along axis, scaled by the largest."""
    m = np.max(terms, axis=axis, keepdims=True)
    return np.log10(np.sum(10.0 ** (terms - m), axis=axis)) + np.squeeze(m, axis=axis)


class Model:
    def __init__(self, k, n, random):
        self.k, self.n, self.random = k, n, random
        self.mu = np.zeros((k, n))
        self.sigma = np.zeros((k, n, n))
        self.hp_a = np.full(k, PRIOR_COUNTS)
        self.hp_b = np.full(k, SHRINKAGE)
        self.hp_lambda = np.full(k, DIRICHLET)
        self.prob_sum = np.zeros(k)
        self.weights = np.full(k, math.log10(1.0 / k))
        self.dropped = np.zeros(k, dtype=bool)
        self.inverse = np.zeros((k, n, n))
        self.denominator = np.zeros(k)

    def random_mu(self):
        return np.array([self.random.next_double() * 8.0 - 4.0 for _ in range(self.n)])

    def random_sigma(self):
        lower = np.zeros((self.n, self.n))
        for i in range(self.n):
            for j in range(i, self.n):
                u = self.random.next_double()
                lower[j, i] = (u * 1.25 + 0.55) * (-1.0 if self.random.next_boolean() else 1.0)
        return lower @ lower.T

    def start(self, x):
        for k in range(self.k):
            self.mu[k] = self.random_mu()
        for _ in range(KMEANS_ITER):
            distances = ((self.mu[None, :, :] - x[:, None, :]) ** 2).sum(axis=2)
            nearest = np.argmin(distances, axis=1)  # ties to the lowest component
            for k in range(self.k):
                members = x[nearest == k]
                self.mu[k] = members.sum(axis=0) / len(members) if len(members) else self.random_mu()
        for k in range(self.k):
            self.prob_sum[k] = 1.0 / self.k
            self.sigma[k] = self.random_sigma()

    def log10_densities(self, x):
        """Component terms (points by components) of the current precisions."""
        terms = np.empty((len(x), self.k))
        for k in range(self.k):
            e = x - self.mu[k]
            q = np.sum((e @ self.inverse[k].T) * e, axis=1)
            terms[:, k] = q * -HALF_LOG10_E + self.denominator[k]
        return terms

    def e_step(self, x):
        sum_lambda = self.hp_lambda.sum()
        for k in range(self.k):
            self.inverse[k] = np.linalg.inv(self.sigma[k]) * self.hp_a[k]
            precision = sum(digamma((self.hp_a[k] - j) * 0.5) for j in range(self.n))
            log_det = log_determinant(self.sigma[k], math.log)
            self.denominator[k] = ((digamma(self.hp_lambda[k]) - digamma(sum_lambda))
                                   + 0.5 * (self.n * math.log(2.0) + (precision - log_det))
                                   + (-self.n) / (2.0 * self.hp_b[k])) / math.log(10.0)
        terms = self.log10_densities(x)
        powers = 10.0 ** (terms - terms.max(axis=1, keepdims=True))
        return powers / powers.sum(axis=1, keepdims=True)

    def m_step(self, x, r, final):
        shrinkage = 0.0 if final else SHRINKAGE
        prior_scatter = np.eye(self.n) / 200.0
        for k in range(self.k):
            total = r[:, k].sum() + (0.0 if final else 1e-10)
            mean = (r[:, k, None] * x).sum(axis=0) / total
            e = x - mean
            scatter = (e * r[:, k, None]).T @ e
            c = total / (shrinkage + total)
            sigma = scatter + prior_scatter + (c * shrinkage) * np.outer(mean, mean)
            self.mu[k] = c * mean
            self.prob_sum[k] = total
            if final:
                self.sigma[k] = sigma / total
            else:
                self.sigma[k] = sigma
                self.hp_a[k] = PRIOR_COUNTS + total
                self.hp_b[k] = shrinkage + total
                self.hp_lambda[k] = total + DIRICHLET

    def update_weights(self):
        with np.errstate(divide="ignore"):
            w = np.where(self.dropped, -np.inf, np.log10(self.prob_sum / self.prob_sum.sum()))
            w = 10.0 ** (w - w.max())
            w = np.log10(w / w.sum())
        delta = np.abs(self.weights - w).sum()
        self.weights = w
        return delta

    def fit(self, x):
        self.start(x)
        r = None
        for i in range(MAX_ITER):
            r = self.e_step(x)
            self.m_step(x, r, False)
            delta = self.update_weights()
            if i >= MIN_ITER - 1 and delta < PROB_TOL:
                break
        self.m_step(x, r, True)
        self.dropped = self.prob_sum < 1e-10
        self.update_weights()
        for k in range(self.k):
            if self.dropped[k]:
                continue
            self.inverse[k] = np.linalg.inv(self.sigma[k])
            self.denominator[k] = 0.5 * -self.n * LOG10_TWO_PI - 0.5 * log_determinant(self.sigma[k], math.log10)

    def mixture_log10(self, x):
        terms = np.where(self.dropped, -np.inf, self.log10_densities(x) + self.weights)
        return log10_sum_of_powers(terms, axis=1)

    def one_annotation_log10(self, values, a):
        s = self.sigma[:, a, a]
        z = (values[:, None] - self.mu[None, :, a]) / s
        terms = (-(z * z) * HALF_LOG10_E - np.log10(SQRT_TWO_PI * s)) + self.weights
        return log10_sum_of_powers(np.where(self.dropped, -np.inf, terms), axis=1)


def chunk_generators(random, count, partsize):
    random.next_bits(32)
    v = random.next_bits(32)
    v = v - (1 << 32) if v >= 1 << 31 else v
    h = (0x9E3779B9 + ((v << 6) & 0xFFFFFFFF) + ((v >> 2) & 0xFFFFFFFF)) & 0xFFFFFFFF
    chunks = (count - 1) // partsize + 1 if count else 1
    seeds = [(v & 0xFFFFFFFF) ^ ((h + c) & 0xFFFFFFFF) for c in range(chunks)]
    return [JavaRandom(s - (1 << 32) if s >= 1 << 31 else s) for s in seeds]


def evaluate(model, x, missing, rows, lod, prior, contrastive, random, partsize):
    """Scores the points of rows (in order) into lod; the draws of missing
    values stay in x."""
    generators = chunk_generators(random, len(rows), partsize)
    for position, i in enumerate(rows):
        rng = generators[position // partsize]
        if missing[i].any():
            draws = []
            for j in np.flatnonzero(missing[i]):
                for _ in range(ITER_FOR_MARGINAL):
                    x[i, j] = rng.next_gaussian()
                    draws.append(model.mixture_log10(x[i:i + 1])[0])
            draws = np.array(draws)
            v = math.log10(np.mean(10.0 ** (draws - draws.max()))) + draws.max()
        else:
            v = model.mixture_log10(x[i:i + 1])[0]
        if math.isnan(v):
            sys.exit("a score that is not a number at point %d" % i)
        if not contrastive:
            lod[i] = v
        elif abs(lod[i]) > LARGEST:
            lod[i] = MIN_ACCEPT_LOD * (rng.next_double() + 1.0)
        else:
            lod[i] = (prior[i] - v) + lod[i]


def normalise(names, points, random):
    """Missing marks, normalised values (annotation by annotation), outlier
    marks and the order of the annotations; returns names, x, missing."""
    n = len(names)
    x = np.array([p["values"] for p in points], dtype=float).reshape(len(points), n)
    missing = np.isnan(x)
    training = np.array([p["training"] for p in points], dtype=bool)
    means, sigmas = [], []
    for j in range(n):
        values = [v for v, t, m in zip(x[:, j], training, missing[:, j]) if t and not m]
        if not values:
            sys.exit("no training value for " + names[j])
        mean, sigma = mean_and_sigma(values)
        means.append(mean)
        sigmas.append(sigma)
    for j in range(n):
        for i in range(len(points)):
            x[i, j] = 0.1 * random.next_gaussian() if missing[i, j] else (x[i, j] - means[j]) / sigmas[j]
    for i, p in enumerate(points):
        p["outlier"] = bool((np.abs(x[i]) > STD_THRESH).any())
    keys = []
    for j in range(n):
        others = x[~training & ~missing[:, j], j]
        keys.append((-abs(means[j] - others.mean()), j))
    order = [j for _, j in sorted(keys)]
    return [names[j] for j in order], x[:, order].copy(), missing[:, order].copy()


def main():
    gaussians, negative_gaussians = int(sys.argv[1]), int(sys.argv[2])
    bad_lod_thresh, partsize = float(sys.argv[3]), int(sys.argv[4])
    names, points, random = collect(sys.argv[5:])
    names, x, missing = normalise(names, points, random)
    prior = np.array([p["prior"] for p in points])
    lod = np.zeros(len(points))
    everyone = list(range(len(points)))

    positive = [i for i, p in enumerate(points) if p["training"] and not p["outlier"]]
    good = Model(gaussians, len(names), random)
    good.fit(x[positive])
    evaluate(good, x, missing, everyone, lod, prior, False, random, partsize)
    negative = [i for i, p in enumerate(points)
                if not p["outlier"] and abs(lod[i]) <= LARGEST and lod[i] < bad_lod_thresh]
    for i in negative:
        points[i]["bad"] = True
    bad = Model(min(negative_gaussians, gaussians), len(names), random)
    bad.fit(x[negative])
    evaluate(bad, x, missing, everyone, lod, prior, True, random, partsize)

    culprit = np.full(len(points), -1)
    best = np.full(len(points), LARGEST)
    for a in range(len(names)):
        with np.errstate(divide="ignore", invalid="ignore"):
            difference = good.one_annotation_log10(x[:, a], a) - bad.one_annotation_log10(x[:, a], a)
        better = ~missing[:, a] & ~np.isnan(difference) & (best > difference)
        culprit[better] = a
        best[better] = difference[better]

    for i, p in enumerate(points):
        info = "END=%d" % p["end"]
        if p["bad"]:
            info += ";NEGATIVE_TRAIN_SITE"
        if p["training"]:
            info += ";POSITIVE_TRAIN_SITE"
        info += ";VQSLOD=%r;culprit=%s" % (float(lod[i]), names[culprit[i]] if culprit[i] >= 0 else "NULL")
        print("%s\t%d\t%s" % (p["chrom"], p["pos"], info))


if __name__ == "__main__":
    main()
