#!/usr/bin/env bash
# Rebuilds score_info_mate.bam, the three reads of the score-info pass whose
# mates lie on chr20 of examples/ref.fa:
#   lost  a chr17 read whose mate is flagged mapped on chr20 but has no
#         position (SAM POS 0)
#   m2    a pair between chr17:2001 and chr20:3000
# samtools reads a mapped mate at POS 0 as unmapped, so lost is written with
# its mate at chr20:1 and that mate position is set to -1 in the BAM bytes.
# Usage: make-score-info-mate-bam.sh OUT.bam
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bases() { printf "%${1}s" "" | tr ' ' "$2"; }
read_line() {  # name flag contig pos mate-contig mate-pos
  printf '%s\t%s\t%s\t%s\t60\t100M\t%s\t%s\t0\t%s\t%s\tRG:Z:g1\n' "$1" "$2" "$3" "$4" "$5" "$6" \
    "$(bases 100 A)" "$(bases 100 I)"
}
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\n@SQ\tSN:chr20\tLN:700000\n'
  printf '@RG\tID:g1\tSM:s1\tLB:l1\tPL:ILLUMINA\n'
  read_line lost 65 chr17 1001 chr20 1
  read_line m2 65 chr17 2001 chr20 3000
  read_line m2 129 chr20 3000 chr17 2001
} > "$tmp/reads.sam"
samtools sort -o "$tmp/sorted.bam" "$tmp/reads.sam"
bgzip -dc "$tmp/sorted.bam" > "$tmp/raw"
# next_pos, 8 bytes before the name "lost": 0 becomes -1.
perl -0777 -pi -e 's/\x00\x00\x00\x00(....)lost\x00/\xff\xff\xff\xff$1lost\x00/s or die "lost not found"' "$tmp/raw"
bgzip -c "$tmp/raw" > "$out"
samtools index "$out"
