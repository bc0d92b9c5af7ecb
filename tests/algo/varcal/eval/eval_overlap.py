#!/usr/bin/env python3
"""Allele-level overlap of an evaluation VCF with a comparison VCF.

For every evaluation record, the comparison records at the same CHROM and
POS are looked at:
  same_position  there is one at all;
  identical      one has the same REF and the same ALT column;
  paired         one has the same variant type (SNP, MNP, indel, symbolic,
                 over the ALT alleles that differ from REF; a record without
                 such an allele pairs with any), the first one with the same
                 REF and first ALT allele being preferred to the first of the
                 type;
  at_comp        the paired one is unfiltered (FILTER ".", "PASS" or empty);
  concordant     at_comp, and the alleles agree: with one ALT allele each,
                 REF and ALT of the evaluation record are each REF or ALT of
                 the comparison record; otherwise every allele of the
                 evaluation record is an allele of the comparison record.
Prints the counts as one JSON object.

Usage: eval_overlap.py EVAL.vcf[.gz] COMP.vcf[.gz]
"""
import gzip
import json
import sys


def records(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as lines:
        for line in lines:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            yield fields[0], int(fields[1]), fields[3], fields[4].split(","), fields[6] if len(fields) > 6 else ""


def variant_type(ref, alts):
    kind = 0
    for alt in alts:
        if alt == "." or alt == ref:
            continue
        if len(alt) > 2 and alt.startswith("<") and alt.endswith(">"):
            kind |= 8
        elif len(alt) != len(ref):
            kind |= 2
        else:
            kind |= 1 if len(ref) == 1 else 4
    return kind


def concordant(eval_ref, eval_alts, comp_ref, comp_alts):
    eval_called = [a for a in eval_alts if a != "."]
    comp_called = [a for a in comp_alts if a != "."]
    if len(eval_called) == 1 and len(comp_called) == 1:
        both = {comp_ref, comp_alts[0]}
        return eval_ref in both and eval_alts[0] in both
    return set([eval_ref] + eval_alts) <= set([comp_ref] + comp_alts)


def main():
    eval_path, comp_path = sys.argv[1:3]
    comps = {}
    for chrom, pos, ref, alts, flt in records(comp_path):
        comps.setdefault((chrom, pos), []).append((ref, alts, flt))
    counts = dict(eval_records=0, same_position=0, identical=0, paired=0, at_comp=0, concordant=0)
    for chrom, pos, ref, alts, _ in records(eval_path):
        counts["eval_records"] += 1
        here = comps.get((chrom, pos), [])
        if here:
            counts["same_position"] += 1
        if any(c_ref == ref and c_alts == alts for c_ref, c_alts, _ in here):
            counts["identical"] += 1
        kind = variant_type(ref, alts)
        typed = [c for c in here if kind == 0 or variant_type(c[0], c[1]) in (0, kind)]
        if not typed:
            continue
        exact = [c for c in typed if kind != 0 and variant_type(c[0], c[1]) == kind and c[0] == ref and c[1][0] == alts[0]]
        c_ref, c_alts, c_filter = (exact or typed)[0]
        counts["paired"] += 1
        if c_filter not in ("", ".", "PASS"):
            continue
        counts["at_comp"] += 1
        if concordant(ref, alts, c_ref, c_alts):
            counts["concordant"] += 1
    print(json.dumps(counts, sort_keys=True))


if __name__ == "__main__":
    main()
