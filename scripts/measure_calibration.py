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
the reference is read once into memory through its .fai. The bases are
counted with numpy (Debian's python3-numpy).
"""
import argparse
import ctypes
import gzip
import math
import subprocess
import sys

import numpy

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
        # Without the line's end: QUAL may be the last field.
        fields = line.rstrip(b"\n").split(b"\t", 11)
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


# Bytes that are a base that can be right or wrong.
IS_ACGT = numpy.zeros(256, dtype=bool)
IS_ACGT[list(ACGT)] = True
# Reads gathered before their bases are counted in one go: the counting is
# done on whole arrays, as a loop over 25 million bases in Python took most
# of the run; the batch bounds the memory the index arrays take.
BATCH_BASES = 1_000_000


class Batch:
    """Aligned segments of reads whose bases are counted together."""

    def __init__(self):
        self.seq, self.qual, self.original = [], [], []
        self.size = 0  # bytes of SEQ gathered
        # Per segment: offset of its first base among the gathered bytes,
        # offset in the joined reference, length, index in its read, read
        # length, reverse strand.
        self.segments = []

    def add_read(self, seq, qual, original, reverse, segments):
        """segments: [(index in the read, offset in the joined reference, length)]."""
        start, n = self.size, len(seq)
        self.seq.append(seq)
        self.qual.append(qual)
        self.original.append(original if original is not None else bytes(n))
        self.size += n
        for read_at, ref_at, length in segments:
            self.segments.append((start + read_at, ref_at, length, read_at, n, reverse))


def count_batch(tally, batch, reference, mask, with_original):
    if not batch.segments:
        return
    seq = numpy.frombuffer(b"".join(batch.seq), dtype=numpy.uint8)
    qual = numpy.frombuffer(b"".join(batch.qual), dtype=numpy.uint8)
    segments = numpy.array(batch.segments, dtype=numpy.int32).T
    lengths = segments[2]
    # Per base: its index among the gathered bytes and in the joined
    # reference, as its segment's start plus its place in the segment.
    step = numpy.arange(int(lengths.sum()), dtype=numpy.int32)
    first = numpy.cumsum(lengths, dtype=numpy.int32) - lengths
    at = step + numpy.repeat(segments[0] - first, lengths)
    ref_at = step + numpy.repeat(segments[1] - first, lengths)
    b, q = seq[at], qual[at]
    counted = (mask[ref_at] == 0) & (q >= MIN_QUALITY + 33) & IS_ACGT[b]
    tally.bases = [x + int(y) for x, y in zip(tally.bases, numpy.bincount(q[counted] - 33, minlength=94))]
    wrong = counted & (b != reference[ref_at])
    tally.errors = [x + int(y) for x, y in zip(tally.errors, numpy.bincount(q[wrong] - 33, minlength=94))]
    if not with_original:
        return
    original = numpy.frombuffer(b"".join(batch.original), dtype=numpy.uint8)
    at42 = counted & (original[at] == ORIGINAL_QUALITY + 33)
    segment = numpy.repeat(numpy.arange(len(lengths), dtype=numpy.int32), lengths)[at42]
    at, b, q = at[at42], b[at42], q[at42]
    index = segments[3][segment] + (step[at42] - first[segment])
    n, reverse = segments[4][segment], segments[5][segment] != 0
    last = len(seq) - 1
    cycle = numpy.where(reverse, n - index, index + 1)
    repeat = numpy.where(reverse, (index + 1 < n) & (seq[numpy.minimum(at + 1, last)] == b),
                         (index > 0) & (seq[numpy.maximum(at - 1, 0)] == b))
    group = numpy.where(cycle <= 20, 0, numpy.where(cycle <= 100, 1, 2)) * 2 + repeat
    sums = numpy.bincount(group, weights=q.astype(numpy.float64) - 33, minlength=6)  # exact: whole numbers < 2^53
    counts = numpy.bincount(group, minlength=6)
    for g in range(6):
        tally.groups[g][0] += int(sums[g])
        tally.groups[g][1] += int(counts[g])


def keep_freed_memory():
    """Has glibc keep the pages of freed arrays for the next batch's.

    Each batch's arrays are new; by default glibc maps the large ones afresh
    and hands freed memory back at once, and faulting the pages in again
    took more CPU than the counting. Elsewhere than glibc nothing changes.
    """
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):
        return
    M_TRIM_THRESHOLD, M_MMAP_THRESHOLD = -1, -3
    mallopt(M_MMAP_THRESHOLD, 1 << 30)
    mallopt(M_TRIM_THRESHOLD, 1 << 30)


def tally_reads(samtools, path, reference, masks, originals):
    tally = Tally()
    keep_freed_memory()
    # The contigs joined end to end, so that one array holds every read's
    # reference bases; a segment never runs past its contig's end.
    names = list(reference)
    offsets, total = {}, 0
    for name in names:
        offsets[name] = total
        total += len(reference[name])
    joined = numpy.frombuffer(b"".join(reference[name] for name in names), dtype=numpy.uint8)
    joined_mask = numpy.frombuffer(b"".join(bytes(masks[name]) for name in names), dtype=numpy.uint8)
    batch = Batch()
    for fields, flag in sam_records(samtools, path):
        ref = reference.get(fields[2].decode())
        if ref is None:
            fail(f"{path}: contig {fields[2].decode()} is not in the reference")
        offset = offsets[fields[2].decode()]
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
        # SEQ and QUAL are as long as each other in a BAM or CRAM record;
        # a segment past them counts no bases.
        bases = min(len(seq), len(qual))
        segments = []
        read_at, ref_at = 0, position
        for length, op in parse_cigar(fields[5]):
            if op in ALIGNED:
                inside = max(min(length, len(ref) - ref_at, bases - read_at), 0)  # a read hanging off the contig's end
                if inside:
                    segments.append((read_at, offset + ref_at, inside))
                read_at += length
                ref_at += length
            elif op in READ_ONLY:
                read_at += length
            elif op in REFERENCE_ONLY:
                ref_at += length
        batch.add_read(seq, qual, original, flag & 0x10, segments)
        if batch.size >= BATCH_BASES:
            count_batch(tally, batch, joined, joined_mask, originals is not None)
            batch = Batch()
    count_batch(tally, batch, joined, joined_mask, originals is not None)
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
