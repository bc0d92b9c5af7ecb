#!/usr/bin/env python3
"""An independent account of VarCal's data points, for the slow test on the
shared data: which records of a call set become points, the labels the
training resources give them, their priors, and the means and sigmas of the
annotations over the training points after the jitter of values near 0.

Inputs are the text that `bcftools query` prints, so that the VCFs are read
by the peer, not by us:

  varcal_points.py FAI CALLS ANNOTATIONS VARTYPE IGNORED [LABELS SITES]...

  FAI          the reference's .fai (the contig order of the run)
  CALLS        bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\t<one %INFO/KEY per annotation>\n'
  ANNOTATIONS  the annotation names, comma-separated, in command-line order
  VARTYPE      1 SNP, 2 INDEL, 3 both (--var_type)
  IGNORED      the filter names that let a record through, comma-separated
               (--ignore_input_filters; "" for none)
  LABELS       a resource's parameter text ("truth,training=true,truth=true,prior=15")
  SITES        bcftools query -f '%CHROM\t%POS\t%REF\t%ALT\t%FILTER\n' of its VCF

Prints "points N", one "point CHROM POS snp ti training known truth bad
prior" line per point in data order (prior as log10 odds, repr), and one
"stat NAME MEAN SIGMA" line per annotation (repr). The default seed
47382911 and --max_mq 0, as the test runs VarCal.
"""
import math
import sys

MASK = (1 << 48) - 1
MULTIPLIER = 0x5DEECE66D


class JavaRandom:
    """java.util.Random: the 48-bit generator, nextDouble, nextBoolean, nextGaussian."""

    def __init__(self, seed):
        self.state = (seed ^ MULTIPLIER) & MASK
        self.cached = None

    def next_bits(self, bits):
        self.state = (self.state * MULTIPLIER + 11) & MASK
        return self.state >> (48 - bits)

    def next_double(self):
        return ((self.next_bits(26) << 27) + self.next_bits(27)) * 2.0 ** -53

    def next_boolean(self):
        return self.next_bits(1) == 1

    def next_gaussian(self):
        if self.cached is not None:
            value, self.cached = self.cached, None
            return value
        while True:
            a = 2 * self.next_double() - 1
            b = 2 * self.next_double() - 1
            q = a * a + b * b
            if q < 1:
                break
        m = math.sqrt(-2 * math.log(q) / q)
        self.cached = b * m
        return a * m


def kinds(ref, alt):
    """1 SNP, 2 indel, 4 MNP per real ALT allele (a run of letters other than REF)."""
    mask = 0
    for allele in alt.split(","):
        if not allele or allele == ref or not allele.isalpha() or not allele.isascii():
            continue
        if len(allele) != len(ref):
            mask |= 2
        else:
            mask |= 1 if len(ref) == 1 else 4
    return mask


def unfiltered(filters, ignored):
    return all(name in ("", ".") or name.upper() == "PASS" or name in ignored for name in filters.split(";"))


def number(text):
    return float("nan") if text in ("", ".") else float(text)


def mean_and_sigma(values):
    """The mean and the population standard deviation, summed in order as
    the program sums them, so that both agree to the last bit."""
    total = 0.0
    for v in values:
        total += v
    mean = total / len(values)
    squares = 0.0
    for v in values:
        squares += (v - mean) * (v - mean)
    return mean, math.sqrt(squares / len(values))


def collect(args):
    """The points of the arguments above (without the program name), labelled,
    in data order and jittered; returns the annotation names, the points
    (dicts with "values" among their keys) and the run's generator, ready
    for its next draw."""
    fai, calls_path, names_text, var_type, ignored_text = args[:5]
    names = names_text.split(",")
    var_type = int(var_type)
    ignored = set(ignored_text.split(",")) - {"."}
    contig_order = {}
    with open(fai) as f:
        for line in f:
            contig_order.setdefault(line.split("\t")[0], len(contig_order))

    resources = []
    pairs = args[5:]
    for labels_text, path in zip(pairs[0::2], pairs[1::2]):
        items = dict((item.split("=", 1) + [""])[:2] for item in labels_text.split(",")[1:])
        labels = {key: items.get(key) == "true" for key in ("known", "training", "bad", "truth")}
        labels["prior"] = float(items["prior"]) if "prior" in items else 0.0
        sites = {}
        with open(path) as f:
            for line in f:
                chrom, pos, ref, alt, filters = line.rstrip("\n").split("\t")
                sites.setdefault((chrom, int(pos)), []).append((ref, alt, filters))
        resources.append((labels, sites))

    points = []
    with open(calls_path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            chrom, pos, ref, alt, filters = fields[:5]
            mask = kinds(ref, alt)
            if mask == 0 or not (2 if mask & 2 else 1) & var_type:  # an indel record, or a SNP one
                continue
            if not unfiltered(filters, ignored):
                continue
            alts = alt.split(",")
            snp = mask == 1 and len(alts) == 1
            distance = abs(ord(alts[0][0]) - ord(ref[0])) if snp else 0
            point = {"chrom": chrom, "pos": int(pos), "end": int(pos) + len(ref) - 1, "snp": snp,
                     "ti": distance in (6, 17), "training": False, "known": False, "truth": False, "bad": False, "prior": 2.0,
                     "values": [number(v) for v in fields[5:5 + len(names)]]}
            for labels, sites in resources:
                for rref, ralt, rfilters in sites.get((chrom, int(pos)), []):
                    point["bad"] = point["bad"] or labels["bad"]
                    rmask = kinds(rref, ralt)
                    if rmask == 0 or bool(rmask & 2) != bool(mask & 2) or ralt == ".":
                        continue
                    if rfilters not in ("", ".") and rfilters.upper() != "PASS":
                        continue
                    for key in ("known", "training", "truth"):
                        point[key] = point[key] or labels[key]
                    point["prior"] = max(point["prior"], labels["prior"])
            p = 1 - 10 ** (-point["prior"] / 10)
            point["prior"] = math.log10(p) - math.log10(1 - p)
            points.append(point)
    points.sort(key=lambda point: (contig_order[point["chrom"]], point["pos"]))  # stable: file order at a position

    random = JavaRandom(47382911)
    for _ in range(801):
        random.next_bits(32)
    jittered = [j for key in ("haplotypescore", "fs", "inbreedingcoeff", "sqr")
                for j, name in enumerate(names) if name.lower() == key]
    mq = max([j for j, name in enumerate(names) if name.lower() == "mq"], default=None)
    for point in points:
        values = point["values"]
        for j in jittered:
            if not math.isnan(values[j]) and abs(values[j]) < 0.01:
                values[j] += 0.01 * random.next_gaussian()
        if mq is not None and not math.isnan(values[mq]) and abs(values[mq]) < 0.01:
            values[mq] += 0.05 * random.next_gaussian()
    return names, points, random


def main():
    names, points, _ = collect(sys.argv[1:])
    print("points", len(points))
    for point in points:
        print("point", point["chrom"], point["pos"], *(int(point[key]) for key in
              ("snp", "ti", "training", "known", "truth", "bad")), repr(point["prior"]))
    for j, name in enumerate(names):
        values = [point["values"][j] for point in points
                  if point["training"] and not math.isnan(point["values"][j])]
        if not values:
            print("stat", name, "nan", "nan")
            continue
        mean, sigma = mean_and_sigma(values)
        print("stat", name, repr(mean), repr(sigma))


if __name__ == "__main__":
    main()
