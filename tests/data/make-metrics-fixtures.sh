#!/usr/bin/env bash
# Rebuilds metric_edges.bam, the small BAM of the read-metric framework
# tests, over ref_slice.fa: reads placed around the intervals chr17:1001-2000
# and chr17:3001-4000 (one 20 bases before the first, one wholly between
# them), one across the piece border at 5000, a second-of-pair read alone in
# chr20:5001-5200, a proper pair, a read running 50 bases past the end of
# chr20, and two unplaced reads. Bases are the reference's, so only the read
# past the contig end has mismatches.
# Usage: make-metrics-fixtures.sh REF_SLICE.fa OUT.bam
set -euo pipefail
ref=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bases() {  # contig, 1-based start, length: the reference bases, N past the end
  local s
  s=$(samtools faidx "$ref" "$1:$2-$(($2 + $3 - 1))" | tail -n +2 | tr -d '\n')
  while [ ${#s} -lt "$3" ]; do s="${s}N"; done
  echo "$s"
}
quals() { printf 'I%.0s' $(seq "$1"); }
read_line() {  # name flag contig pos mapq length mate_contig mate_pos tlen
  echo -e "$1\t$2\t$3\t$4\t$5\t$6M\t$7\t$8\t$9\t$(bases "$3" "$4" "$6")\t$(quals "$6")\tRG:Z:edges"
}

{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:15000\n@SQ\tSN:chr20\tLN:15000\n@RG\tID:edges\tSM:edges\n'
  read_line gap_before 0 chr17 981 60 100 '*' 0 0
  read_line in_first 16 chr17 1501 60 50 '*' 0 0
  read_line between 0 chr17 2201 60 100 '*' 0 0
  read_line in_second 0 chr17 3051 60 50 '*' 0 0
  read_line across_border 0 chr17 4951 60 100 '*' 0 0
  read_line second_only 137 chr20 5101 60 100 '*' 0 0
  read_line pair 99 chr20 8001 60 100 = 8201 300
  read_line pair 147 chr20 8201 60 100 = 8001 -300
  read_line past_end 0 chr20 14951 60 100 '*' 0 0
  printf 'unplaced1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTACGTACGTACGT\tIIIIIIIIIIIIIIIIIIII\tRG:Z:edges\n'
  printf 'unplaced2\t4\t*\t0\t0\t*\t*\t0\t0\tNNNNNNNNNNNNNNNNNNNN\tIIIIIIIIIIIIIIIIIIII\tRG:Z:edges\n'
} > "$tmp/reads.sam"
samtools sort -o "$out" "$tmp/reads.sam"
samtools index "$out"
