#!/usr/bin/env python3
"""Writes baq_cases.txt: reads against reference windows with the most
probable state and the alignment quality of every read base, computed here
from the banded glocal pair-HMM of the base alignment quality method
(forward-backward with posterior decoding), with the recalibration's
settings. The counting code's model is checked against these numbers.

Each case is one line: window, read, qualities (comma-separated), states
(comma-separated), alignment qualities (comma-separated).
Run: python3 make_baq_cases.py > baq_cases.txt
A test draws more cases at run time: make_baq_cases.py COUNT SEED.
"""
import math
import random
import sys

GAP_OPEN = 1e-4
GAP_EXTEND = 0.1
BAND = 7
MIN_QUALITY = 4


def emission(read_base, ref_base, quality):
    read_base, ref_base = read_base.lower(), ref_base.lower()
    if read_base not in "acgt" or ref_base not in "acgt":
        return 1.0
    p = 10 ** (-max(quality, MIN_QUALITY) / 10)
    return 1 - p if read_base == ref_base else 0.33333333333 * p


def baq(window, read, qualities):
    n, m = len(read), len(window)
    band = max(min(max(n, m), BAND), abs(m - n))
    d, e = GAP_OPEN, GAP_EXTEND
    stop = 1.0 / (2 * n + 2)
    mm, mi, md = (1 - 2 * d) * (1 - stop), d * (1 - stop), d * (1 - stop)
    im, ii = (1 - e) * (1 - stop), e * (1 - stop)
    dm, dd = 1 - e, e

    def cols(i):
        return range(max(1, i - band), min(m, i + band) + 1)

    # f[i][k] = [match, insertion, deletion] for read base i, window base k (1-based)
    f = [dict() for _ in range(n + 1)]
    scale = [1.0] * (n + 1)
    for i in range(1, n + 1):
        for k in cols(i):
            em = emission(read[i - 1], window[k - 1], qualities[i - 1])
            if i == 1:
                mat, ins = em * (1 - d) / m, 0.25 * d / m
            else:
                prev = f[i - 1].get(k - 1, [0.0, 0.0, 0.0])
                mat = em * (prev[0] * mm + prev[1] * im + prev[2] * dm)
                up = f[i - 1].get(k, [0.0, 0.0, 0.0])
                ins = 0.25 * (up[0] * mi + up[1] * ii)
            # The read's first base is not followed by a deletion: the
            # model enters deletions only from the second row on.
            left = f[i].get(k - 1, [0.0, 0.0, 0.0])
            dele = left[0] * md + left[2] * dd if i > 1 else 0.0
            f[i][k] = [mat, ins, dele]
        total = sum(sum(v) for v in f[i].values())
        scale[i] = 1 / total if total > 0 else 1.0
        for v in f[i].values():
            for s in range(3):
                v[s] *= scale[i]

    b = [dict() for _ in range(n + 1)]
    for i in range(n, 0, -1):
        for k in reversed(cols(i)):
            if i == n:
                b[i][k] = [stop, stop, 0.0]
                continue
            nxt = b[i + 1]
            to_match = 0.0
            if k + 1 in nxt:
                to_match = emission(read[i], window[k], qualities[i]) * nxt[k + 1][0]
            to_insert = 0.25 * nxt[k][1] if k in nxt else 0.0
            to_delete = b[i][k + 1][2] if k + 1 in b[i] and i > 1 else 0.0
            b[i][k] = [mm * to_match + mi * to_insert + md * to_delete,
                       im * to_match + ii * to_insert,
                       dm * to_match + dd * to_delete]
        for v in b[i].values():
            for s in range(3):
                v[s] *= scale[i]

    states, quals = [], []
    for i in range(1, n + 1):
        best, total, state = 0.0, 0.0, -1
        for k in cols(i):
            match = f[i][k][0] * b[i][k][0]
            insertion = f[i][k][1] * b[i][k][1]
            total += match + insertion
            if match > best:
                best, state = match, 4 * (k - 1)
            if insertion > best:
                best, state = insertion, 4 * (k - 1) + 1
        states.append(state)
        doubt = 1 - best / total if total > 0 else 0.0
        if doubt <= 0:
            quals.append(99)
        else:
            q = int(min(-4.343 * math.log(doubt) + 0.499, 1000.0))
            quals.append(99 if q > 100 else max(q, MIN_QUALITY))
    return states, quals


def mutate(rng, bases):
    """A read drawn from the window with a few substitutions and indels."""
    read = list(bases)
    for _ in range(rng.randint(0, 3)):
        kind = rng.random()
        at = rng.randrange(len(read))
        if kind < 0.5:
            read[at] = rng.choice("ACGT")
        elif kind < 0.75:
            read[at:at] = rng.choice("ACGT") * rng.randint(1, 3)
        elif len(read) > 10:
            del read[at:at + rng.randint(1, 3)]
    return "".join(read)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 20261215)
    print("# window\tread\tqualities\tstates\talignment qualities")
    for case in range(count):
        length = rng.randint(8, 60)
        # repeats make the alignment uncertain: half the windows have some
        unit = "".join(rng.choice("ACGT") for _ in range(rng.randint(1, 4)))
        body = "".join(rng.choice("ACGT") if rng.random() < 0.7 or case % 2 else unit for _ in range(length))
        window = "".join(rng.choice("ACGT") for _ in range(3)) + body + "".join(rng.choice("ACGT") for _ in range(3))
        read = mutate(rng, body)
        if case % 7 == 0:
            read = read[:5] + "N" + read[6:]
        qualities = [rng.choice([2, 3, 4, 10, 20, 30, 35, 40, 60, 93]) for _ in read]
        states, quals = baq(window, read, qualities)
        print("\t".join([window, read, ",".join(map(str, qualities)), ",".join(map(str, states)),
                         ",".join(map(str, quals))]))


if __name__ == "__main__":
    main()
