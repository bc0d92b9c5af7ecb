#!/usr/bin/env python3
"""Makes log10_tables.txt, the reference values of the log10 tables.

Each entry's recipe (the operation order of the tables' construction) is redone
here, in Python and without this project's code, twice:

- "exact": every double or float operation is computed exactly with fractions
  and rounded once to nearest-even in binary64 or binary32; log10, pow and
  log1p are evaluated with the decimal module at 120 digits and rounded once.
  This is what a correctly rounded machine gives.
- "libm": the same recipe, with log10, pow, log1p and powf taken from the C
  library (Python's math module and ctypes). The C library's log10 is not
  correctly rounded (on glibc 2.36 about 3 in 10 jacobian entries differ from
  "exact" in the last bit), and the tables are defined by that library call,
  so these are the values the tables must hold bit for bit.

The test requires the tables to equal "libm" exactly and to stay within a few
units in the last place of "exact" (the mathematics is right).

Made with: python3 tests/data/make_log10_fixture.py > tests/data/log10_tables.txt
(glibc 2.36, Python 3.11). --all TABLE prints every jacobian or
match_to_match entry instead, for a full comparison by hand.

Line format: table index exact-double libm-double exact-float libm-float, as
hex floats; for a float table entry the float value is written as a double.
"""
import ctypes
import math
import random
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

getcontext().prec = 120
INF = float("inf")


def round_binary(q, precision, emin):
    """Rounds the exact value q to nearest-even with the given significand bits."""
    if isinstance(q, float):
        if q != q or q in (INF, -INF):
            return q
        q = Fraction(q)
    if q == 0:
        return 0.0
    sign = -1 if q < 0 else 1
    q = abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    e = max(e, emin)
    ulp = Fraction(2) ** (e - precision + 1)
    n, r = divmod(q / ulp, 1)
    n = int(n)
    if r > Fraction(1, 2) or (r == Fraction(1, 2) and n % 2 == 1):
        n += 1
    return sign * float(n * ulp)


def rn64(q):
    return round_binary(q, 53, -1022)


def rn32(q):
    return round_binary(q, 24, -126)


F = Fraction  # the exact value of a double or an integer


class Exact:
    @staticmethod
    def log10(x):
        return -INF if x == 0 else rn64(F(Decimal(x).log10()))

    @staticmethod
    def pow10(x):
        return 0.0 if x == -INF else rn64(F(Decimal(10) ** Decimal(x)))

    @staticmethod
    def powf10(x):
        return rn32(F(Decimal(10) ** Decimal(x)))

    @staticmethod
    def log1p(x):
        return -INF if x == -1 else rn64(F((1 + Decimal(x)).ln()))


class Libm:
    _libm = ctypes.CDLL("libm.so.6")
    _libm.powf.restype = ctypes.c_float
    _libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]

    @staticmethod
    def log10(x):
        return -INF if x == 0 else math.log10(x)

    @staticmethod
    def pow10(x):
        return math.pow(10.0, x)

    @staticmethod
    def powf10(x):
        return Libm._libm.powf(10.0, x)

    @staticmethod
    def log1p(x):
        return -INF if x == -1 else math.log1p(x)


def jacobian(m, i):
    x = rn64(F(-i) * F(0.0001))
    return m.log10(rn64(1 + F(m.pow10(x))))


def match_to_match(m, mx, mn):
    s = rn64(F(mn) * F(-0.1))
    if 1000 * (mx - mn) <= 80000:
        d = rn64(F(-1000 * (mx - mn)) * F(0.0001))
        s = rn64(F(s) + F(m.log10(rn64(1 + F(m.pow10(d))))))
    p = m.pow10(s)
    l = m.log1p(-p) if p < 1 else -INF
    return m.pow10(-INF if l == -INF else rn64(F(0.43429448190325176) * F(l)))


def error_prob(m, i):
    return m.pow10(rn64(F(-i) / F(10.0))), m.powf10(rn32(F(-i) / 10))


def log10_of_and_factorial(m, size):
    log10_of = [(-INF, -INF)]
    factorial = [(0.0, 0.0)]
    for i in range(1, size):
        d = m.log10(float(i))
        f = rn32(d)
        log10_of.append((d, f))
        prev_d, prev_f = factorial[-1]
        factorial.append((rn64(F(prev_d) + F(d)), rn32(F(prev_f) + F(f))))
    return log10_of, factorial


def line(table, index, make):
    """make(m) gives (double, float) for primitives m."""
    (ed, ef), (ld, lf) = make(Exact), make(Libm)
    return "%s %d %s %s %s %s" % (table, index, ed.hex(), ld.hex(), ef.hex(), lf.hex())


def converted(fn):
    return lambda m: (lambda d: (d, rn32(d)))(fn(m))


def main():
    rng = random.Random(20160302)
    if len(sys.argv) == 3 and sys.argv[1] == "--all":
        if sys.argv[2] == "jacobian":
            for i in range(80001):
                print(line("jacobian", i, converted(lambda m: jacobian(m, i))))
        else:
            for mx in range(255):
                for mn in range(mx + 1):
                    print(line("match_to_match", mx * (mx + 1) // 2 + mn,
                               converted(lambda m: match_to_match(m, mx, mn))))
        return
    out = []
    tables = {m: log10_of_and_factorial(m, 201) for m in (Exact, Libm)}
    for i in range(201):
        out.append(line("log10_of", i, lambda m: tables[m][0][i]))
        out.append(line("log10_factorial", i, lambda m: tables[m][1][i]))
    for i in range(128):
        out.append(line("error_prob", i, lambda m: error_prob(m, i)))
    # Also entries that change when x is computed as -i / 10000 instead of
    # -i * 0.0001 (about 1 in 85): a sample alone would likely miss them.
    divided = [i for i in range(80001)
               if Libm.log10(1 + Libm.pow10(-i / 10000)) != jacobian(Libm, i)]
    for i in sorted(set([0, 1, 2, 3, 4, 5, 9999, 10000, 10001, 79999, 80000] +
                        rng.sample(range(80001), 150) + divided[::len(divided) // 40])):
        out.append(line("jacobian", i, converted(lambda m: jacobian(m, i))))
    pairs = {(0, 0), (1, 0), (1, 1), (80, 0), (81, 0), (160, 80), (161, 80),
             (254, 0), (254, 173), (254, 174), (254, 254), (100, 100), (3, 2)}
    while len(pairs) < 160:
        mx = rng.randrange(255)
        pairs.add((mx, rng.randrange(mx + 1)))
    for mx, mn in sorted(pairs):
        out.append(line("match_to_match", mx * (mx + 1) // 2 + mn,
                        converted(lambda m: match_to_match(m, mx, mn))))
    print("\n".join(out))


if __name__ == "__main__":
    main()
