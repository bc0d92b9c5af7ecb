#!/usr/bin/env python3
"""Writes messy_region.fa and messy_region.sam (make-messy-region.sh turns
the SAM into the indexed BAM): contig m1 of 6000 random bases and, over
2950-3050, a region where every read carries its own mix of up to 16 SNVs
and 4 short indels, so that the assemblers find over a hundred haplotypes;
short reads of 150 bases and long reads of 1500 bases (some with a soft
clip) cover it. Deterministic: a fixed seed."""
import random
import sys

rng = random.Random(20261215)
LENGTH = 6000
ref = "".join(rng.choice("ACGT") for _ in range(LENGTH))

snvs = sorted(rng.sample(range(2950, 3050), 16))
indels = [2970, 3000, 3020, 3040]  # deletion of 2, insertion of 3, alternately
snvs = [p for p in snvs if all(abs(p - q) > 4 for q in indels)]


def read_of(start, length, carried):
    """The read of length bases from start with the changes in carried;
    returns (bases, cigar)."""
    bases = []
    pos = start
    ops = []  # (op, n)

    def add(op, n):
        if ops and ops[-1][0] == op:
            ops[-1] = (op, ops[-1][1] + n)
        else:
            ops.append((op, n))

    while len(bases) < length and pos < LENGTH:
        if pos in carried and pos in indels:
            k = indels.index(pos)
            if k % 2 == 0:  # delete the two bases after pos
                bases.append(ref[pos])
                add("M", 1)
                add("D", 2)
                pos += 3
                continue
            bases.append(ref[pos])
            add("M", 1)
            inserted = "ACG"[: min(3, length - len(bases))]
            if inserted:
                bases.extend(inserted)
                add("I", len(inserted))
            pos += 1
            continue
        b = ref[pos]
        if pos in carried:
            b = "ACGT"[("ACGT".index(b) + 1 + (pos % 3)) % 4]
        bases.append(b)
        add("M", 1)
        pos += 1
    return "".join(bases), "".join(f"{n}{op}" for op, n in ops)


records = []
n = 0
for start in list(range(2800, 3050, 16)) + list(range(1900, 2950, 300)):
    long_read = start < 2700
    length = 1500 if long_read else 150
    carried = {p for p in snvs + indels if rng.random() < 0.4}
    clipped = long_read and n % 3 == 0
    bases, cigar = read_of(start, length - 40 if clipped else length, carried)
    if clipped:  # 40 unrelated bases soft-clipped at the end
        bases += "".join(rng.choice("ACGT") for _ in range(40))
        cigar += "40S"
    quals = "".join(chr(33 + rng.choice((25, 30, 35, 38))) for _ in bases)
    records.append((start, f"m{n:04d}", cigar, bases, quals))
    n += 1

records.sort()
with open(sys.argv[1], "w") as fa:
    fa.write(">m1\n")
    for i in range(0, LENGTH, 60):
        fa.write(ref[i:i + 60] + "\n")
with open(sys.argv[2], "w") as sam:
    sam.write(f"@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:m1\tLN:{LENGTH}\n@RG\tID:g1\tSM:messy\n")
    for start, name, cigar, bases, quals in records:
        sam.write(f"{name}\t0\tm1\t{start + 1}\t60\t{cigar}\t*\t0\t0\t{bases}\t{quals}\tRG:Z:g1\n")
