#!/usr/bin/env python3
"""An independent account of VarCal's mixture model fit, for the slow test:

  varcal_gmm_oracle.py POINTS K

POINTS holds one line per point: its annotation values, then its
responsibilities under each of the model's K components in the last
E-step, all separated by blanks.

Prints, for every component k, "mean k V..." and "cov k V..." (row by row):
the responsibility-weighted mean and covariance of the points, by numpy,
the covariance with the prior's scatter (identity / 200) added before the
division by the component's responsibility, which the final
maximum-likelihood step of the fit must give. Then fits
sklearn's BayesianGaussianMixture of K components to the points (when
python3-sklearn is there) and prints "sklearn k WEIGHT MEAN..." per
component, heaviest first: a baseline to read beside ours.
"""
import sys

import numpy as np


def main():
    table = np.loadtxt(sys.argv[1], ndmin=2)
    k = int(sys.argv[2])
    n = table.shape[1] - k
    x, r = table[:, :n], table[:, n:]
    for c in range(k):
        weights = r[:, c]
        mean = np.average(x, axis=0, weights=weights)
        # The prior's scatter, identity / 200, stays in the final
        # covariance beside the points' own.
        cov = np.atleast_2d(np.cov(x, rowvar=False, aweights=weights, bias=True)) + np.eye(n) / 200 / weights.sum()
        print("mean", c, *map(repr, mean))
        print("cov", c, *map(repr, np.atleast_2d(cov).flatten()))
    try:
        from sklearn.mixture import BayesianGaussianMixture
    except ImportError:
        print("sklearn missing")
        return
    model = BayesianGaussianMixture(n_components=k, max_iter=500, random_state=1).fit(x)
    for c in np.argsort(-model.weights_):
        print("sklearn", c, repr(model.weights_[c]), *map(repr, model.means_[c]))


main()
