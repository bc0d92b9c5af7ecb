#!/usr/bin/env bash
# Rebuilds score_info.bam, the small BAM of the score-info pass's end-to-end
# tests, on the contigs of examples/ref.fa:
#   p1, p2    pairs between chr17 and chr20 whose chr17 reads end on one base
#             (one 5' position) but start in different 1000-base steps; p2's
#             chr17 read has no qualities
#   near, far pairs on chr17 599 and 600 bases apart
#   orphan    a read whose mate is flagged mapped but has no contig
# With a korvinta binary and the reference, also writes the "table" score
# file of the fixture with every far pair's records (the fuzz corpus of the
# score-file loader) next to it, as score_info.tab.
# Usage: make-score-info-bam.sh OUT.bam [KORVINTA REF.fa]
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bases() { printf "%${1}s" "" | tr ' ' "$2"; }
read_line() {  # name flag contig pos length mate-contig mate-pos qual-letter
  local seq qual
  seq=$(bases "$5" A)
  if [ "$8" = "*" ]; then qual="*"; else qual=$(bases "$5" "$8"); fi
  printf '%s\t%s\t%s\t%s\t60\t%sM\t%s\t%s\t0\t%s\t%s\tRG:Z:g1\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$seq" "$qual"
}
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\n@SQ\tSN:chr20\tLN:700000\n'
  printf '@RG\tID:g1\tSM:s1\tLB:l1\tPL:ILLUMINA\n'
  read_line p1 81 chr17 901 200 chr20 5001 I
  read_line p2 81 chr17 1011 90 chr20 5001 '*'
  read_line near 99 chr17 2001 100 = 2600 I
  read_line near 147 chr17 2600 100 = 2001 I
  read_line far 99 chr17 3001 100 = 3601 I
  read_line far 147 chr17 3601 100 = 3001 I
  read_line orphan 65 chr17 4001 100 '*' 0 I
  read_line p1 161 chr20 5001 100 chr17 901 I
  read_line p2 161 chr20 5001 100 chr17 1011 I
} > "$tmp/reads.sam"
samtools sort -o "$out" "$tmp/reads.sam"
samtools index "$out"
if [ $# -ge 3 ]; then
  "$2" -r "$3" -i "$out" --algo ZuvirAdadodevu --score_info_format table --score_info_reduce 0 \
    "$(dirname "$out")/score_info.tab" 2>/dev/null
fi
