#!/usr/bin/env python3
"""Synthetic inputs of the VarCal benchmark: a reference of random bases,
a call set of SNP records whose annotation columns are drawn from two
populations (90% good calls, 10% bad ones) and a training resource at most
of the good calls' sites and a few of the bad ones'.

    make_varcal_inputs.py OUTDIR RECORDS

Writes OUTDIR/ref.fa, OUTDIR/calls.vcf and OUTDIR/resource.vcf (plain; the
caller compresses and indexes them). Fixed seed: the same files every run.
"""
import random
import sys

out, records = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
contigs = 4
gap = 40
length = int(records / contigs * gap * 1.05) + 1000
bases = "ACGT"
transition = {"A": "G", "G": "A", "C": "T", "T": "C"}

with open(f"{out}/ref.fa", "w") as fa:
    sequences = []
    for c in range(contigs):
        seq = "".join(rng.choice(bases) for _ in range(length))
        sequences.append(seq)
        fa.write(f">chr{c + 1}\n")
        for i in range(0, length, 60):
            fa.write(seq[i:i + 60] + "\n")


def header(f, info):
    f.write("##fileformat=VCFv4.2\n")
    if info:
        for key, kind in (("DP", "Integer"), ("QD", "Float"), ("MQ", "Float"), ("FS", "Float"), ("SOR", "Float"),
                          ("MQRankSum", "Float"), ("ReadPosRankSum", "Float")):
            f.write(f'##INFO=<ID={key},Number=1,Type={kind},Description="{key}">\n')
    for c in range(contigs):
        f.write(f"##contig=<ID=chr{c + 1},length={length}>\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")


with open(f"{out}/calls.vcf", "w") as calls, open(f"{out}/resource.vcf", "w") as resource:
    header(calls, True)
    header(resource, False)
    per_contig = records // contigs
    for c in range(contigs):
        seq = sequences[c]
        pos = 0
        for _ in range(per_contig):
            pos += rng.randint(gap // 2, gap * 3 // 2)
            ref = seq[pos - 1]
            good = rng.random() < 0.9
            alt = transition[ref] if rng.random() < (0.68 if good else 0.4) else rng.choice(
                [b for b in bases if b != ref and b != transition[ref]])
            if good:
                qd, mq, fs = rng.gauss(20, 5), rng.gauss(60, 1.5), rng.expovariate(1 / 3)
                sor, mqrs, rprs = rng.gauss(1, 0.3), rng.gauss(0, 1), rng.gauss(0, 1)
            else:
                qd, mq, fs = rng.gauss(6, 3), rng.gauss(45, 6), rng.expovariate(1 / 20)
                sor, mqrs, rprs = rng.gauss(3, 1), rng.gauss(-2, 1.5), rng.gauss(-1.5, 1.5)
            qual = max(qd, 0.5) * rng.uniform(10, 40)
            calls.write(f"chr{c + 1}\t{pos}\t.\t{ref}\t{alt}\t{qual:.2f}\tPASS\tDP=30;QD={qd:.2f};MQ={mq:.2f};"
                        f"FS={fs:.3f};SOR={sor:.3f};MQRankSum={mqrs:.3f};ReadPosRankSum={rprs:.3f}\n")
            if rng.random() < (0.6 if good else 0.02):
                resource.write(f"chr{c + 1}\t{pos}\t.\t{ref}\t{alt}\t.\tPASS\t.\n")
