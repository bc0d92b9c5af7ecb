#!/usr/bin/env bash
# Rebuilds sw_pairs.txt, the real read/haplotype pairs of the aligner tests,
# from the shared sample: windows of chr20 around truth variants (indels
# among them), each with its reference bases, the two truth haplotypes of
# sample1 (bcftools consensus -H 1 and -H 2), the truth records in the
# window split and normalised by bcftools norm, and a few reads of
# sample.bam that overlap it. Lines, tab-separated:
#   window  REGION  START(0-based)  BASES
#   haplotype  1|2  BASES
#   truth  POS  REF  ALT  GT
#   read  BASES
# Usage: make-sw-pairs.sh SHARED_DATA_DIR > sw_pairs.txt
set -euo pipefail
data=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for center in 18638 30614 31337 41244 50585 94316 232014 292718 342649 539781 661478; do
  start=$((center - 150))
  end=$((center + 150))
  region="chr20:$start-$end"
  samtools faidx "$data/ref.fa" "$region" > "$tmp/window.fa"
  printf 'window\t%s\t%d\t%s\n' "$region" $((start - 1)) "$(grep -v '>' "$tmp/window.fa" | tr -d '\n')"
  for h in 1 2; do
    bcftools consensus -s sample1 -H $h -f "$tmp/window.fa" "$data/truth.vcf.gz" 2> /dev/null > "$tmp/hap.fa"
    printf 'haplotype\t%d\t%s\n' $h "$(grep -v '>' "$tmp/hap.fa" | tr -d '\n')"
  done
  bcftools view -r "$region" -s sample1 "$data/truth.vcf.gz" |
    bcftools norm -f "$data/ref.fa" -m- 2> /dev/null |
    awk -v s="$start" -v e="$end" 'BEGIN { OFS = "\t" } !/^#/ && $2 >= s && $2 + length($4) - 1 <= e { print "truth", $2, $4, $5, $10 }'
  samtools view -F 0xF04 "$data/sample.bam" "$region" |
    awk -v s="$start" -v e="$end" '$4 >= s && $4 + 150 <= e && $6 ~ /^[0-9]+M$|I|D/' | head -6 |
    awk 'BEGIN { OFS = "\t" } { print "read", $10 }'
done
