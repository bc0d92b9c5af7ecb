#!/usr/bin/env python3
"""Sorted haplotype lists and their reads for bench/pairhmm.sh, from real data.

Per window of 300-500 bases around truth variants: every combination of the
truth and known-site alleles in the window, topped up with single-base edits
of those to 16, 32, 64 or 128 haplotypes, sorted by their
bytes as the likelihood driver sorts them; and the 150-base reads of the BAM
over the window's middle (mapped, primary, not duplicates).

Output lines: WINDOW region / HAP bases / READ name bases qualities(Phred+33).
Usage: make_pairhmm_lists.py DATA_DIR WINDOWS > lists.txt
"""
import itertools
import random
import subprocess
import sys

data, wanted = sys.argv[1], int(sys.argv[2])
random.seed(5)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def variants(vcf, contig, start, end):
    out = []
    text = run("bcftools", "query", "-r", f"{contig}:{start + 1}-{end}", "-f", "%POS\t%REF\t%ALT\n", vcf)
    for line in text.splitlines():
        pos, ref, alts = line.split("\t")
        for alt in alts.split(","):
            if alt.isalpha() and start <= int(pos) - 1 and int(pos) - 1 + len(ref) <= end:
                out.append((int(pos) - 1, ref, alt))
    return out


def apply(ref, start, chosen):
    pieces, at = [], start
    for pos, r, a in sorted(chosen):
        if pos < at:
            return None  # overlapping alleles
        pieces.append(ref[at - start:pos - start])
        pieces.append(a)
        at = pos + len(r)
    pieces.append(ref[at - start:])
    return "".join(pieces)


sites = [int(l.split("\t")[0]) for l in run("bcftools", "query", "-r", "chr20", "-f", "%POS\n",
                                              f"{data}/truth.vcf.gz").splitlines()]
made, last_end = 0, 0
for center in sites:
    if made == wanted:
        break
    length = random.randrange(300, 501)
    start = center - length // 2
    end = start + length
    if start < last_end or start < 1000:
        continue
    region = f"chr20:{start + 1}-{end}"
    ref = "".join(run("samtools", "faidx", f"{data}/ref.fa", region).splitlines()[1:]).upper()
    alleles = sorted(set(variants(f"{data}/truth.vcf.gz", "chr20", start, end) +
                         variants(f"{data}/known_sites.vcf.gz", "chr20", start, end)))[:7]
    haps = set()
    for k in range(len(alleles) + 1):
        for chosen in itertools.combinations(alleles, k):
            h = apply(ref, start, chosen)
            if h:
                haps.add(h)
    target = max(len(haps), random.choice([16, 32, 64, 128]))
    bases = sorted(haps)
    while len(haps) < target:
        h = random.choice(bases)
        p = random.randrange(len(h))
        haps.add(h[:p] + random.choice([b for b in "ACGT" if b != h[p]]) + h[p + 1:])
    reads = []
    for line in run("samtools", "view", "-F", "0xF04", f"{data}/sample.bam",
                    f"chr20:{center - 20}-{center + 20}").splitlines():
        f = line.split("\t")
        if len(f[9]) == 150:
            reads.append((f[0], f[9], f[10]))
    if len(reads) < 10:
        continue
    print(f"WINDOW {region}")
    for h in sorted(haps, key=lambda s: s.encode()):
        print(f"HAP {h}")
    for name, bases, quals in reads:
        print(f"READ {name} {bases} {quals}")
    made, last_end = made + 1, end
