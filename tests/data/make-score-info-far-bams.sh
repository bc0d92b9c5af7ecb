#!/usr/bin/env bash
# Rebuilds the two one-read BAMs of the score-info pass whose read's mate
# lies at 550,000,001 on contig big, beyond the 2^29 positions a .tbi can
# address (the read itself is on chr17, where a .bai can index it):
#   score_info_long.bam  big is 600,000,000 bases long in the header
#   score_info_far.bam   big is 1000 bases long: the mate lies past its end
# Usage: make-score-info-far-bams.sh OUT_DIR
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bases() { printf "%${1}s" "" | tr ' ' "$2"; }
for kind in long far; do
  if [ $kind = long ]; then length=600000000; else length=1000; fi
  {
    printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\n@SQ\tSN:big\tLN:%s\n' $length
    printf '@RG\tID:g1\tSM:s1\tLB:l1\tPL:ILLUMINA\n'
    printf 'p1\t65\tchr17\t1001\t60\t100M\tbig\t550000001\t0\t%s\t%s\tRG:Z:g1\n' "$(bases 100 A)" "$(bases 100 I)"
  } > "$tmp/reads.sam"
  samtools sort -o "$out/score_info_$kind.bam" "$tmp/reads.sam"
  samtools index "$out/score_info_$kind.bam"
done
