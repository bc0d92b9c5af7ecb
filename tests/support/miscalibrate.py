#!/usr/bin/env python3
"""Skews the base qualities of SAM text the way a badly calibrated sequencer
would, so that a recalibration run has a known fault to repair:

    samtools view -h in.bam | python3 tests/support/miscalibrate.py | samtools view -b -o out.bam

For every quality of 11 or more, by the base's sequencing cycle:
  +5 on cycles 101 and above, -3 on cycles 1 to 20, and
  +6 where the base equals the one sequenced just before it,
the sum clamped to 11..60. Qualities below 11, QUAL "*" and header lines
pass unchanged, as do all other fields.

Cycles count the bases of SEQ as stored: bases hard-clipped away are not
seen (here only supplementary records have them, and
scripts/measure_calibration.py leaves those out). A reverse-strand read (flag 0x10) is stored
reverse-complemented: its first sequenced base is the LAST base of SEQ, so
cycle c is SEQ index len - c, and the base sequenced before index i is
SEQ[i + 1], not SEQ[i - 1]. The comparison is made in sequencing
orientation, i.e. on the complemented bases; complementing is one-to-one,
so equality is the same either way, but the read is turned round and
complemented here anyway so that the rule reads as it is stated. The first
sequenced base has no predecessor and never gets the +6.

Standard library only; about half a minute on the shared sample.bam.
"""
import sys

MIN_CHANGED = 11
CEILING = 60
COMPLEMENT = bytes.maketrans(b"ACGTNacgtn", b"TGCANtgcan")


def cycle_delta(cycle):
    if cycle <= 20:
        return -3
    if cycle >= 101:
        return 5
    return 0


def shifted_table(delta):
    """Quality character -> skewed quality character for one total shift."""
    table = bytearray(range(256))
    for q in range(MIN_CHANGED, 94):
        table[q + 33] = min(max(q + delta, MIN_CHANGED), CEILING) + 33
    return bytes(table)


# Shift tables by (cycle shift, repeat of the previous base).
TABLES = {(d, same): shifted_table(d + (6 if same else 0)) for d in (-3, 0, 5) for same in (False, True)}
_cycle_tables = {}


def tables_by_cycle(length):
    """Per sequencing position, the pair (table if new base, table if repeat)."""
    tables = _cycle_tables.get(length)
    if tables is None:
        tables = [(TABLES[(cycle_delta(c), False)], TABLES[(cycle_delta(c), True)]) for c in range(1, length + 1)]
        _cycle_tables[length] = tables
    return tables


def skew(seq, qual):
    """seq and qual in sequencing order; the skewed qual in the same order."""
    previous = b"\0" + seq[:-1]  # nothing equals the byte before cycle 1
    return bytes(
        pair[base == before][q] for pair, base, before, q in zip(tables_by_cycle(len(qual)), seq, previous, qual)
    )


def miscalibrate_line(line):
    if line.startswith(b"@"):
        return line
    fields = line.rstrip(b"\r\n").split(b"\t")
    if len(fields) < 11:
        raise ValueError("miscalibrate.py: not a SAM record: " + line[:80].decode(errors="replace"))
    seq, qual = fields[9].upper(), fields[10]
    if qual == b"*":
        return line
    if len(seq) != len(qual):
        raise ValueError("miscalibrate.py: SEQ and QUAL lengths differ in " + fields[0].decode(errors="replace"))
    if int(fields[1]) & 0x10:
        fields[10] = skew(seq.translate(COMPLEMENT)[::-1], qual[::-1])[::-1]
    else:
        fields[10] = skew(seq, qual)
    return b"\t".join(fields) + b"\n"


def main():
    out = sys.stdout.buffer
    for line in sys.stdin.buffer:
        out.write(miscalibrate_line(line))
    out.flush()


if __name__ == "__main__":
    main()
