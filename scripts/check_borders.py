#!/usr/bin/env python3
"""Checks a caller's VCF or gVCF for what piece borders and merges break.

  check_borders.py check OUTPUT [--fai REF.fai]
      Prints one line: records, unsorted and duplicated records (by CHROM,
      POS, REF, ALT) and, for a gVCF, the positions in two blocks, in a block
      and a record's REF, and (with --fai) without any line. Exit status 1
      when any of these is not 0.

  check_borders.py compare BASE OUTPUT --piece LENGTH [--near 1000]
      The variant records (not the blocks) of OUTPUT that BASE lacks and of
      BASE that OUTPUT lacks; each counted as near a piece border when one
      of the borders (multiples of LENGTH from the contig start) lies within
      NEAR bases of its REF. Prints the counts and up to 10 of the far ones.
"""
import argparse
import gzip
import sys


def lines_of(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as text:
        for line in text:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 8:
                continue
            start = int(fields[1]) - 1
            block = fields[4] == "<NON_REF>"
            end = start + len(fields[3])
            if block:
                for item in fields[7].split(";"):
                    if item.startswith("END="):
                        end = int(item[4:])
            yield fields[0], start, end, fields[3], fields[4], block


def check(args):
    records = unsorted = twice = 0
    two_blocks = block_and_record = uncovered = 0
    last = {}
    seen = set()
    cover = {}  # contig -> bytearray: bit 0 block, bit 1 second block, bit 2 record
    gvcf = False
    examples = []
    for contig, start, end, ref, alt, block in lines_of(args.output):
        records += 1
        gvcf = gvcf or block or alt.endswith("<NON_REF>")
        if contig in last and start < last[contig]:
            unsorted += 1
            if len(examples) < 5:
                examples.append("unsorted %s:%d after %d" % (contig, start + 1, last[contig] + 1))
        last[contig] = start
        key = (contig, start, ref, alt)
        if key in seen:
            twice += 1
            if len(examples) < 5:
                examples.append("twice %s:%d %s>%s" % (contig, start + 1, ref, alt))
        seen.add(key)
        c = cover.setdefault(contig, bytearray())
        if len(c) < end:
            c.extend(bytes(end - len(c)))
        for p in range(start, end):
            if block:
                c[p] |= 2 if c[p] & 1 else 1
            else:
                c[p] |= 4
    if gvcf:
        lengths = {}
        if args.fai:
            with open(args.fai) as fai:
                for row in fai:
                    name, length = row.split("\t")[:2]
                    lengths[name] = int(length)
        for contig, c in cover.items():
            for p, v in enumerate(c):
                if v & 2:
                    two_blocks += 1
                if v & 1 and v & 4:
                    block_and_record += 1
                    if len(examples) < 5:
                        examples.append("block and record at %s:%d" % (contig, p + 1))
        for name, length in lengths.items():
            c = cover.get(name, bytearray())
            uncovered += sum(1 for p in range(length) if p >= len(c) or c[p] == 0)
    faults = unsorted + twice + two_blocks + block_and_record + uncovered
    text = "lines %d unsorted %d twice %d" % (records, unsorted, twice)
    if gvcf:
        text += " two_blocks %d block_and_record %d uncovered %d" % (two_blocks, block_and_record, uncovered)
    if examples:
        text += "  [" + "; ".join(examples) + "]"
    print(text)
    return 1 if faults else 0


def variants(path):
    out = {}
    for contig, start, end, ref, alt, block in lines_of(path):
        if not block:
            out[(contig, start, ref, alt)] = end
    return out


def near_border(start, end, piece, near):
    first = max(0, start - near)
    border = (first + piece - 1) // piece * piece
    return border <= end + near


def compare(args):
    base, other = variants(args.base), variants(args.output)
    differ = far = 0
    shown = []
    for mine, theirs, side in ((other, base, "+"), (base, other, "-")):
        for key, end in sorted(mine.items()):
            if key in theirs:
                continue
            differ += 1
            if not near_border(key[1], end, args.piece, args.near):
                far += 1
                if len(shown) < 10:
                    shown.append("%s%s:%d %s>%s" % (side, key[0], key[1] + 1, key[2], key[3]))
    print("records %d differ %d far_from_border %d %s" % (len(base), differ, far, " ".join(shown)))
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("check")
    c.add_argument("output")
    c.add_argument("--fai")
    m = sub.add_parser("compare")
    m.add_argument("base")
    m.add_argument("output")
    m.add_argument("--piece", type=int, required=True)
    m.add_argument("--near", type=int, default=1000)
    args = parser.parse_args()
    return check(args) if args.command == "check" else compare(args)


if __name__ == "__main__":
    sys.exit(main())
