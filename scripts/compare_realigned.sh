#!/usr/bin/env bash
# Indel realignment judged by what a pileup caller makes of its reads:
# bcftools calls the input BAM and our realigned BAM alike, and both call
# sets are scored against the truth inside the confident regions, normalised
# alike (atomised, split, left-aligned). Prints one table line per BAM.
#
#   scripts/compare_realigned.sh ref.fa in.bam known.vcf.gz truth.vcf.gz highconf.bed compare_vcf.py WORKDIR korvinta
#
# WORKDIR keeps realigned.bam and the calls of both BAMs.
set -euo pipefail

if [ $# -ne 8 ]; then
  echo "usage: $0 ref.fa in.bam known.vcf.gz truth.vcf.gz highconf.bed compare_vcf.py workdir korvinta" >&2
  exit 2
fi
ref=$1 bam=$2 known=$3 truth=$4 highconf=$5 compare=$6 work=$7 korvinta=$8
mkdir -p "$work"

normalise() {
  bcftools norm -f "$ref" -a --atom-overlaps . -m- -Ou "$1" 2>/dev/null |
    bcftools norm -f "$ref" -m- -Ou 2>/dev/null |
    bcftools view -T "$highconf" -Ov -o "$2"
}

"$korvinta" -r "$ref" -i "$bam" -t 8 --progress 0 --algo Realigner -k "$known" "$work/realigned.bam"

normalise "$truth" "$work/truth.norm.vcf"
header=--header
for name in input realigned; do
  input=$bam
  [ "$name" = realigned ] && input=$work/realigned.bam
  bcftools mpileup -f "$ref" -a AD,DP -Ou "$input" 2>/dev/null | bcftools call -mv -Oz -o "$work/$name.vcf.gz"
  normalise "$work/$name.vcf.gz" "$work/$name.norm.vcf"
  python3 "$compare" $header --label "$name" "$work/truth.norm.vcf" "$work/$name.norm.vcf"
  header=
done
