#!/usr/bin/python3
"""Makes varcal_gaussians.txt, the reference values of VarCal's Gaussian
components: densities, log-determinants, determinants and inverses of
random 2- to 8-dimensional components, some of them near-singular, and
digamma values. Computed by numpy and scipy alone (Debian's python3-numpy
and python3-scipy), never by our code:

    /usr/bin/python3 tests/data/make_varcal_gaussians.py > tests/data/varcal_gaussians.txt

Lines (every number in Python's repr, which reads back to the same double):
  component N CONDITION       a component of dimension N; CONDITION is the
                              covariance's condition number, for the record
  mu V...                     its mean
  sigma V...                  its covariance, N*N values row by row (exactly
                              symmetric)
  logdet LN LOG10             log of the determinant (numpy.linalg.slogdet)
  det D                       numpy.linalg.det
  inverse V...                numpy.linalg.inv, row by row
  point LOG10PDF X...         a point and its log10 density,
                              scipy.stats.multivariate_normal.logpdf / ln 10
  digamma X PSI               scipy.special.digamma
"""
import math

import numpy as np
from scipy.special import digamma
from scipy.stats import multivariate_normal

rng = np.random.default_rng(20240611)


def line(*values):
    print(" ".join(v if isinstance(v, str) else repr(float(v)) for v in values))


def covariance(n, condition):
    """A random symmetric positive-definite matrix with eigenvalues spread
    log-uniformly over [1/condition, 1] (times a random scale)."""
    q, _ = np.linalg.qr(rng.normal(size=(n, n)))
    eigen = np.exp(np.linspace(0.0, -math.log(condition), n))
    rng.shuffle(eigen)
    s = (q * eigen) @ q.T * rng.uniform(0.5, 4.0)
    return (s + s.T) / 2.0


print("# made by make_varcal_gaussians.py; see there")
for n in range(2, 9):
    for condition in (3.0, 1e3, 1e6):
        sigma = covariance(n, condition)
        mu = rng.uniform(-3.0, 3.0, size=n)
        line("component", str(n), condition)
        line("mu", *mu)
        line("sigma", *sigma.flatten())
        sign, logdet = np.linalg.slogdet(sigma)
        assert sign > 0
        line("logdet", logdet, logdet / math.log(10.0))
        line("det", np.linalg.det(sigma))
        line("inverse", *np.linalg.inv(sigma).flatten())
        density = multivariate_normal(mean=mu, cov=sigma)
        spread = np.sqrt(np.diag(sigma))
        for scale in (0.0, 0.3, 1.0, 2.5, 6.0):
            x = mu + rng.normal(size=n) * spread * scale
            line("point", density.logpdf(x) / math.log(10.0), *x)
# The arguments of the variational term of a component with hp_a 21 (10.5
# down to 7 by halves), hp_lambda 1000.5 and a mixture sum of 350000, and a few more.
for x in (1e-3, 0.0105, 0.5, 1.0, 2.5, 7.0, 7.5, 8.0, 8.5, 9.0, 9.5, 10.0, 10.5, 47.25, 1000.5, 350000.0):
    line("digamma", x, digamma(x))
