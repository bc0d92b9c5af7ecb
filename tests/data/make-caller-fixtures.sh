#!/usr/bin/env bash
# Rebuilds the small inputs of the variant-calling framework tests over
# ref_slice.fa (chr17 and chr20, 15000 bases each) from the shared data:
#   caller_sample.bam   sample1 (two read groups), reads of chr17:1-5000 and
#                       chr20:1-3000 of sample.bam, about a third of them
#   caller_normal.bam   normal1, the same windows of normal.bam
#   caller_known.vcf.gz the known sites of both slices, with its .tbi
# Headers are cut to the slice's contigs; reads that run past the slice are
# left out. samtools sorts and indexes the BAMs, bgzip and tabix the VCF;
# no tool writes its command line into them, so a rerun gives the same bytes.
# Usage: make-caller-fixtures.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for spec in sample:caller_sample normal:caller_normal; do
  name=${spec%%:*}
  target=${spec##*:}
  {
    printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:15000\n@SQ\tSN:chr20\tLN:15000\n'
    samtools view -H "$data/$name.bam" | grep '^@RG'
    samtools view --no-PG -s 7.33 "$data/$name.bam" chr17:1-5000 chr20:1-3000 |
      awk -F'\t' '$4 + 300 < 15000 && ($7 == "=" || $7 == "*") && $8 + 300 < 15000'
  } > "$tmp/$target.sam"
  samtools sort --no-PG -o "$out/$target.bam" "$tmp/$target.sam"
  samtools index "$out/$target.bam"
done

{
  bcftools view --no-version -h "$data/known_sites.vcf.gz" | grep -v '^##contig'
  bcftools view --no-version -H "$data/known_sites.vcf.gz" chr17:1-15000 chr20:1-15000
} | awk 'BEGIN { OFS = "\t" }
         /^#CHROM/ { print "##contig=<ID=chr17,length=15000>"; print "##contig=<ID=chr20,length=15000>" }
         { print }' > "$tmp/known.vcf"
bgzip -c "$tmp/known.vcf" > "$out/caller_known.vcf.gz"
tabix -f -p vcf "$out/caller_known.vcf.gz"
