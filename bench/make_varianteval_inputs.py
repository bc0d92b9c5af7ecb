#!/usr/bin/env python3
"""Synthetic inputs of bench/varianteval.sh, the same on every run (seed 76).

  make_varianteval_inputs.py OUT_DIR [CALLS [SITES]]

Writes into OUT_DIR:
  ref.fa, ref.fa.fai  three contigs of 50, 30 and 20 Mb: a 1 Mb random
                      sequence tiled (the evaluation reads no bases, but the
                      REF alleles are taken from it);
  comp.vcf            a dbSNP-like sites-only VCF of SITES records (default
                      2,000,000) at distinct random positions: 85% SNPs (2%
                      of them with two ALT alleles), 12% indels of 1-12
                      bases, 3% MNPs; IDs rs1.., INFO RS and VC;
  calls.vcf           one sample's calls, CALLS records (default 500,000):
                      85% at comparison sites (mostly the same alleles, some
                      with another ALT), the rest at new positions; GT 0/1 or
                      1/1 with AD, DP, GQ and PL, QUAL and a few INFO keys,
                      5% filtered.
Both VCFs are plain text; the caller compresses and indexes them.
"""
import os
import random
import sys

CONTIGS = [("chr1", 50_000_000), ("chr2", 30_000_000), ("chr3", 20_000_000)]
TILE = 1_000_000
BASES = "ACGT"


def write_reference(out, tile):
    with open(os.path.join(out, "ref.fa"), "w") as fa, open(os.path.join(out, "ref.fa.fai"), "w") as fai:
        offset = 0
        for name, length in CONTIGS:
            header = f">{name}\n"
            offset += len(header)
            fa.write(header)
            fai.write(f"{name}\t{length}\t{offset}\t60\t61\n")
            sequence = (tile * (length // TILE + 1))[:length]
            for i in range(0, length, 60):
                fa.write(sequence[i:i + 60] + "\n")
            offset += length + (length + 59) // 60


def other_base(rng, base):
    return rng.choice([b for b in BASES if b != base])


def make_site(rng, tile, contig_index, pos):
    """REF and ALT of a dbSNP-like record at 1-based pos."""
    at = (contig_index * 7919 + pos - 1) % TILE
    ref = tile[at]
    kind = rng.random()
    if kind < 0.85:
        alt = other_base(rng, ref)
        if rng.random() < 0.02:
            alt += "," + rng.choice([b for b in BASES if b not in (ref, alt)])
        return ref, alt, "SNV"
    if kind < 0.97:
        size = rng.randint(1, 12)
        if rng.random() < 0.5:
            return ref, ref + "".join(rng.choice(BASES) for _ in range(size)), "INS"
        return (tile[at:at + size + 1] if at + size + 1 <= TILE else ref * (size + 1)), ref, "DEL"
    mnp = tile[at:at + 2] if at + 2 <= TILE else ref * 2
    return mnp, "".join(other_base(rng, b) for b in mnp), "MNV"


def header(contigs_only=False, sample=None):
    lines = ["##fileformat=VCFv4.2"]
    lines += [f"##contig=<ID={name},length={length}>" for name, length in CONTIGS]
    lines += ['##INFO=<ID=RS,Number=1,Type=Integer,Description="dbSNP ID">',
              '##INFO=<ID=VC,Number=1,Type=String,Description="Variation class">',
              '##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">',
              '##INFO=<ID=QD,Number=1,Type=Float,Description="Quality by depth">',
              '##FILTER=<ID=LowQual,Description="Low quality">',
              '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">',
              '##FORMAT=<ID=AD,Number=R,Type=Integer,Description="Allelic depths">',
              '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">',
              '##FORMAT=<ID=GQ,Number=1,Type=Integer,Description="Genotype quality">',
              '##FORMAT=<ID=PL,Number=G,Type=Integer,Description="Phred-scaled likelihoods">']
    columns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO"
    if sample:
        columns += "\tFORMAT\t" + sample
    return "\n".join(lines + [columns]) + "\n"


def main():
    out = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 500_000
    sites = int(sys.argv[3]) if len(sys.argv) > 3 else 2_000_000
    rng = random.Random(76)
    tile = "".join(rng.choice(BASES) for _ in range(TILE))
    os.makedirs(out, exist_ok=True)
    write_reference(out, tile)

    total = sum(length for _, length in CONTIGS)
    comp_records = []
    for index, (name, length) in enumerate(CONTIGS):
        count = sites * length // total
        positions = sorted(rng.sample(range(1, length - 20), count))
        for pos in positions:
            comp_records.append((index, pos) + make_site(rng, tile, index, pos))
    with open(os.path.join(out, "comp.vcf"), "w") as comp:
        comp.write(header())
        for number, (index, pos, ref, alt, kind) in enumerate(comp_records, 1):
            comp.write(f"{CONTIGS[index][0]}\t{pos}\trs{number}\t{ref}\t{alt}\t.\t.\tRS={number};VC={kind}\n")

    known = rng.sample(range(len(comp_records)), calls * 85 // 100)
    chosen = {}
    for i in known:
        index, pos, ref, alt, _ = comp_records[i]
        alt = alt.split(",")[0]
        if rng.random() < 0.03 and len(ref) == 1 and len(alt) == 1:
            alt = rng.choice([b for b in BASES if b not in (ref, alt)])
        chosen[(index, pos)] = (ref, alt)
    while len(chosen) < calls:
        index = rng.choices(range(len(CONTIGS)), weights=[length for _, length in CONTIGS])[0]
        pos = rng.randint(1, CONTIGS[index][1] - 20)
        if (index, pos) not in chosen:
            ref, alt, _ = make_site(rng, tile, index, pos)
            chosen[(index, pos)] = (ref, alt.split(",")[0])
    with open(os.path.join(out, "calls.vcf"), "w") as calls_file:
        calls_file.write(header(sample="sample1"))
        for (index, pos) in sorted(chosen):
            ref, alt = chosen[(index, pos)]
            depth = rng.randint(10, 60)
            hom = rng.random() < 0.35
            alt_depth = depth if hom else depth // 2
            gt = "1/1" if hom else "0/1"
            pl = f"{rng.randint(300, 900)},{rng.randint(20, 90)},0" if hom else f"{rng.randint(100, 600)},0,{rng.randint(100, 600)}"
            qual = rng.randint(30, 2000) + 0.77
            filt = "LowQual" if rng.random() < 0.05 else "PASS"
            calls_file.write(f"{CONTIGS[index][0]}\t{pos}\t.\t{ref}\t{alt}\t{qual:.2f}\t{filt}\t"
                             f"DP={depth};QD={qual / depth:.2f}\tGT:AD:DP:GQ:PL\t"
                             f"{gt}:{depth - alt_depth},{alt_depth}:{depth}:99:{pl}\n")


if __name__ == "__main__":
    main()
