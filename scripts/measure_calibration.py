#!/usr/bin/env python3
"""How well the base qualities of a BAM/CRAM predict its sequencing errors.

    scripts/measure_calibration.py -r ref.fa -k known_sites.vcf.gz -k truth.vcf.gz in.bam [--original orig.bam]

Counted bases: the aligned bases (CIGAR M, = and X) of quality 6 or more of
reads with none of flags 0xF04 (unmapped, secondary, QC fail, duplicate,
supplementary) and MAPQ 20 or more, outside the REF span of every record of
the -k VCFs widened by one base on each side (a real variant there is no
sequencing error). A counted base that differs from the reference
(case-insensitive) is an error. N, and anything else that is not A, C, G or
T, in the read or in the reference is skipped: it says nothing of whether
the machine read the base right. "=" in SEQ is the reference base.

Prints "name value" lines:
  bases, errors          the counted bases and errors among them
  calibration_error      sum over reported qualities Q of
                         |sum of 10^(-Q/10) - errors at Q|, over all errors
  log_loss               mean of -ln p per base, natural log, p = 10^(-Q/10)
                         for an error and 1 - 10^(-Q/10) otherwise
With --original (the same reads before their qualities changed, joined by
read name and flag; the same SEQ index), for the counted bases whose
original quality was 42, the mean quality now in six groups, by sequencing
cycle (1-20, 21-100, 101+) and whether the base repeats the one sequenced
just before it (in sequencing orientation: on a reverse-strand read cycle 1
is the last base of SEQ and the base before SEQ[i] is SEQ[i + 1]):
  q42_mean CYCLES same|new  MEAN COUNT
  q42_spread                max - min of the six means
  unjoined_reads            counted reads not found in the original

samtools reads the alignments (--samtools, default from the search path);
the reference is read once into memory through its .fai.
"""
import argparse
import gzip
import math
import subprocess
import sys

CIGAR_OPS = b"MIDNSHP=X"
ALIGNED = {ord("M"), ord("="), ord("X")}
READ_ONLY = {ord("I"), ord("S")}
REFERENCE_ONLY = {ord("D"), ord("N")}
MIN_QUALITY = 6
MIN_MAPQ = 20
ORIGINAL_QUALITY = 42
CYCLE_GROUPS = ("1-20", "21-100", "101+")
# The only bases that can be right or wrong: N and the other ambiguity
# codes are skipped, in the read and (through the skip mask) in the reference.
ACGT = frozenset(b"ACGT")


def fail(message):
    sys.exit("measure_calibration.py: " + message)


def load_reference(path):
    """Contig name -> upper-case bases, read once through the .fai."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        with open(path + ".fai") as f:
            index = [line.split("\t") for line in f if line.strip()]
    except OSError as e:
        fail(str(e))
    contigs = {}
    for fields in index:
        name, length, offset, line_bases, line_width = fields[0], int(fields[1]), int(fields[2]), int(fields[3]), int(fields[4])
        full_lines, rest = divmod(length, line_bases)
        end = offset + full_lines * line_width + rest
        bases = data[offset:end].replace(b"\n", b"").replace(b"\r", b"").upper()
        if len(bases) != length:
            fail(f"{path}.fai does not match {path} at {name}")
        contigs[name] = bases
    return contigs


def skip_masks(reference, vcfs):
    """Contig name -> bytearray, 1 where a base is not counted."""
    masks = {name: bytearray(0 if b in ACGT else 1 for b in bases) for name, bases in reference.items()}
    for path in vcfs:
        opener = gzip.open if path.endswith(".gz") else open
        try:
            with opener(path, "rt") as f:
                for line in f:
                    if line.startswith("#"):
                        continue
                    fields = line.split("\t", 5)
                    mask = masks.get(fields[0])
                    if mask is None:
                        continue
                    pos = int(fields[1])  # 1-based: 0-based index pos - 1
                    first, last = max(pos - 2, 0), min(pos - 1 + len(fields[3]), len(mask) - 1)
                    mask[first:last + 1] = b"\1" * (last + 1 - first)
        except (OSError, EOFError) as e:
            fail(str(e))
    return masks


def parse_cigar(cigar):
    """[(length, op byte)] of a CIGAR text."""
    ops, number = [], 0
    for c in cigar:
        if 48 <= c <= 57:
            number = number * 10 + c - 48
        else:
            ops.append((number, c))
            number = 0
    return ops


def sam_records(samtools, path):
    """The record lines of a BAM/CRAM (fields split) of the reads counted."""
    process = subprocess.Popen([samtools, "view", path], stdout=subprocess.PIPE)
    for line in process.stdout:
        fields = line.split(b"\t", 11)
        flag = int(fields[1])
        if flag & 0xF04 or int(fields[4]) < MIN_MAPQ or fields[10] == b"*":
            continue
        yield fields, flag
    process.stdout.close()
    if process.wait() != 0:
        fail(f"samtools view {path} failed")


def original_qualities(samtools, path):
    return {(fields[0], flag): fields[10] for fields, flag in sam_records(samtools, path)}


class Tally:
    def __init__(self):
        self.bases = [0] * 94
        self.errors = [0] * 94
        # q42 groups: cycle group * 2 + repeat -> [sum of qualities, bases]
        self.groups = [[0, 0] for _ in range(6)]
        self.unjoined = 0  # counted reads the original lacks


def count_segment(tally, seq, qual, ref, mask, read_start, ref_start, length):
    bases, errors = tally.bases, tally.errors
    for b, r, q, m in zip(seq[read_start:read_start + length], ref[ref_start:ref_start + length],
                          qual[read_start:read_start + length], mask[ref_start:ref_start + length]):
        if m or q < MIN_QUALITY + 33 or b not in ACGT:
            continue
        bases[q - 33] += 1
        if b != r:
            errors[q - 33] += 1


def count_original_42(tally, seq, qual, original, reverse, ref_start, mask, read_start, length):
    n = len(seq)
    for i in range(read_start, read_start + length):
        if original[i] != ORIGINAL_QUALITY + 33:
            continue
        q = qual[i]
        if mask[ref_start + i - read_start] or q < MIN_QUALITY + 33 or seq[i] not in ACGT:
            continue
        if reverse:
            cycle, repeat = n - i, i + 1 < n and seq[i + 1] == seq[i]
        else:
            cycle, repeat = i + 1, i > 0 and seq[i - 1] == seq[i]
        group = tally.groups[(0 if cycle <= 20 else 1 if cycle <= 100 else 2) * 2 + repeat]
        group[0] += q - 33
        group[1] += 1


def tally_reads(samtools, path, reference, masks, originals):
    tally = Tally()
    for fields, flag in sam_records(samtools, path):
        ref = reference.get(fields[2].decode())
        if ref is None:
            fail(f"{path}: contig {fields[2].decode()} is not in the reference")
        mask = masks[fields[2].decode()]
        seq, qual = fields[9].upper(), fields[10]
        position = int(fields[3]) - 1
        if b"=" in seq:
            seq = bytes(ref[position + i] if c == 61 else c for i, c in enumerate(seq))
        original = None
        if originals is not None:
            original = originals.get((fields[0], flag))
            if original is None:
                tally.unjoined += 1
            elif len(original) != len(qual):
                fail(f"{fields[0].decode()}: read lengths differ from the original")
        read_at, ref_at = 0, position
        for length, op in parse_cigar(fields[5]):
            if op in ALIGNED:
                inside = max(min(length, len(ref) - ref_at), 0)  # a read hanging off the contig's end
                count_segment(tally, seq, qual, ref, mask, read_at, ref_at, inside)
                if original is not None:
                    count_original_42(tally, seq, qual, original, flag & 0x10, ref_at, mask, read_at, inside)
                read_at += length
                ref_at += length
            elif op in READ_ONLY:
                read_at += length
            elif op in REFERENCE_ONLY:
                ref_at += length
    return tally


def report(tally, with_original):
    total_bases, total_errors = sum(tally.bases), sum(tally.errors)
    print(f"bases {total_bases}")
    print(f"errors {total_errors}")
    if total_errors == 0:
        fail("no errors among the counted bases: the calibration error is undefined")
    gap, loss = 0.0, 0.0
    for q, n in enumerate(tally.bases):
        if n == 0:
            continue
        p = 10.0 ** (-q / 10.0)
        e = tally.errors[q]
        gap += abs(n * p - e)
        loss -= e * math.log(p) + (n - e) * math.log1p(-p)
    print(f"calibration_error {gap / total_errors:.4f}")
    print(f"log_loss {loss / total_bases:.6f}")
    if not with_original:
        return
    means = []
    for index, (total, count) in enumerate(tally.groups):
        cycles, kind = CYCLE_GROUPS[index // 2], "same" if index % 2 else "new"
        mean = total / count if count else float("nan")
        if count:
            means.append(mean)
        print(f"q42_mean {cycles} {kind} {mean:.2f} {count}")
    print(f"q42_spread {max(means) - min(means):.2f}" if means else "q42_spread nan")
    print(f"unjoined_reads {tally.unjoined}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("-r", "--reference", required=True)
    parser.add_argument("-k", "--known", action="append", default=[], help="VCF of sites not counted (repeatable)")
    parser.add_argument("--original", help="the same reads before their qualities changed")
    parser.add_argument("--samtools", default="samtools")
    parser.add_argument("input")
    args = parser.parse_args()
    reference = load_reference(args.reference)
    masks = skip_masks(reference, args.known)
    originals = original_qualities(args.samtools, args.original) if args.original else None
    report(tally_reads(args.samtools, args.input, reference, masks, originals), originals is not None)


if __name__ == "__main__":
    main()
