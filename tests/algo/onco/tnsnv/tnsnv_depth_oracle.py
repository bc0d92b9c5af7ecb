#!/usr/bin/env python3
"""The depth TNsnv's tumor_depth and normal_depth tracks should show, from the
peers' view of the reads.

Reads samtools mpileup text (-a --output-QNAME -s --output-extra FLAG, no
quality or overlap filter) and samtools view text of the same BAM and region,
and counts per position the bases that samtools depth -Q 1 -q 5 counts, then
the caller's read rules applied to them, each by name:
  n-base          a base other than A, C, G, T counts nowhere
  short-fragment  a read past its fragment's end (a reverse read before its
                  mate's start, a forward read past template length + 1)
  mates-once      two overlapping mates give one base: the better one
  mates-disagree  tumor mates with different bases give none (the normal's
                  give the non-reference one)
  mate-deleted    a mate's deletion silences the other's base (but a
                  non-reference second mate of the normal)
  chosen-filtered the mate chosen has base quality below 5 or mapping
                  quality 0
Writes "contig position depth samtools_depth rule=count..." lines.
Usage: tnsnv_depth_oracle.py tumor|normal MPILEUP VIEW OUT
"""
import re
import sys

ACGT = "ACGT"


def parse_bases(text):
    """The read bases of one mpileup base column: (letter, forward) per read,
    '*' for a deletion."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "^":
            i += 2
            continue
        if c == "$":
            i += 1
            continue
        if c in "+-":
            m = re.match(r"[0-9]+", text[i + 1:])
            i += 1 + len(m.group(0)) + int(m.group(0))
            continue
        out.append(c)
        i += 1
    return out


def read_table(path):
    """(name, flag) -> (pos, end, mpos, tlen), 1-based inclusive pos/end."""
    reads = {}
    for line in open(path):
        f = line.split("\t")
        name, flag, pos, cigar, mpos, tlen = f[0], int(f[1]), int(f[3]), f[5], int(f[7]), int(f[8])
        length = sum(int(n) for n, op in re.findall(r"([0-9]+)([MIDNSHP=X])", cigar) if op in "MDN=X")
        reads[(name, flag)] = (pos, pos + max(length, 1) - 1, mpos, tlen)
    return reads


def clipped(flag, info, p):
    """Whether 1-based position p lies outside the read's walked range."""
    pos, end, mpos, tlen = info
    if tlen == 0 or tlen > 100 or (flag & 0xD) != 0x1 or bool(flag & 0x10) == bool(flag & 0x20):
        return False
    if flag & 0x10:
        # 0-based: end > mate position + 1 -> start := max(start, mate position)
        return end > mpos and p < mpos
    if pos - 1 <= mpos - 1 + tlen:
        return p > pos + abs(tlen)
    return False


def main():
    kind, mpileup, view, out_path = sys.argv[1:5]
    tumor = kind == "tumor"
    reads = read_table(view)
    out = open(out_path, "w")
    for line in open(mpileup):
        f = line.rstrip("\n").split("\t")
        contig, p, ref = f[0], int(f[1]), f[2].upper()
        if int(f[3]) == 0:
            out.write("%s\t%d\t0\t0\n" % (contig, p))
            continue
        letters = parse_bases(f[4])
        quals = [ord(c) - 33 for c in f[5]]
        mapqs = [ord(c) - 33 for c in f[6]]
        names = f[7].split(",")
        flags = [int(x) for x in f[8].split(",")]
        rules = {}
        plain = 0
        # name -> list of (index) in pileup order
        groups = {}
        entries = []
        for i, c in enumerate(letters):
            if c in "<>":
                continue  # a skip of the reference (N): no base, no deletion
            deleted = c in "*#"
            if c in ".,":
                base = ref
            else:
                base = c.upper()
            q, mq, name, flag = quals[i], mapqs[i], names[i], flags[i]
            if not deleted and q >= 5 and mq >= 1:
                plain += 1
            info = reads.get((name, flag))
            if info is not None and clipped(flag, info, p):
                if not deleted and q >= 5 and mq >= 1:
                    rules["short-fragment"] = rules.get("short-fragment", 0) + 1
                continue
            entries.append((base if base in ACGT and not deleted else None, deleted, q, mq))
            groups.setdefault(name, []).append(len(entries) - 1)
        depth = 0

        def counts(e):
            return e[2] >= 5 and e[3] >= 1

        for name, idx in groups.items():
            if len(idx) == 1:
                e = entries[idx[0]]
                if e[0] is not None and counts(e):
                    depth += 1
                elif not e[1] and e[0] is None and e[2] >= 5 and e[3] >= 1:
                    rules["n-base"] = rules.get("n-base", 0) + 1
                continue
            a, b = entries[idx[0]], entries[idx[1]]
            both = [a, b]
            plain_pair = sum(1 for e in both if not e[1] and e[2] >= 5 and e[3] >= 1)
            chosen = None
            rule = None
            if a[0] is not None and b[0] is not None:
                if a[0] == b[0]:
                    chosen = b if b[2] > a[2] else a
                    rule = "mates-once"
                elif not tumor:
                    chosen = a if b[0] == ref else b
                    rule = "mates-disagree"
                else:
                    rule = "mates-disagree"
            elif a[0] is not None:
                chosen = None if b[1] else a
                rule = "mate-deleted" if b[1] else "n-base"
            elif b[0] is not None:
                if not a[1]:
                    chosen, rule = b, "n-base"
                elif not tumor and b[0] != ref:
                    chosen, rule = b, "mate-deleted"
                else:
                    rule = "mate-deleted"
            got = 1 if chosen is not None and counts(chosen) else 0
            if chosen is not None and not counts(chosen) and plain_pair > 0:
                rule = "chosen-filtered"
            depth += got
            if plain_pair != got and rule:
                rules[rule] = rules.get(rule, 0) + plain_pair - got
        out.write("%s\t%d\t%d\t%d\t%s\n" % (contig, p, depth, plain,
                                            " ".join("%s=%d" % kv for kv in sorted(rules.items()))))


if __name__ == "__main__":
    main()
