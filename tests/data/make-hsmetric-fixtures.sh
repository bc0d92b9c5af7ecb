#!/usr/bin/env bash
# Rebuilds the interval lists of the hybrid-selection tests over
# ref_slice.fa (metric_edges.bam holds the reads): hs_targets.interval_list
# with the header of the reference's contigs and two targets of chr17 and
# one of chr20, hs_targets.bed with the same targets in BED form, and
# hs_wrong.interval_list whose header gives chr17 another length.
# Usage: make-hsmetric-fixtures.sh REF_SLICE.fa.fai OUT_DIR
set -euo pipefail
fai=$1
out=$2
header() {  # the length to give chr17, or "" for the reference's
  printf '@HD\tVN:1.6\n'
  awk -v len="$1" 'BEGIN { OFS = "\t" } { print "@SQ", "SN:" $1, "LN:" ($1 == "chr17" && len != "" ? len : $2) }' "$fai"
}
targets='chr17 1001 2000 t1
chr17 3001 4000 t2
chr20 8001 8300 t3'
{ header ""; echo "$targets" | awk 'BEGIN { OFS = "\t" } { print $1, $2, $3, "+", $4 }'; } > "$out/hs_targets.interval_list"
{ header 16000; echo "$targets" | awk 'BEGIN { OFS = "\t" } { print $1, $2, $3, "+", $4 }'; } > "$out/hs_wrong.interval_list"
echo "$targets" | awk 'BEGIN { OFS = "\t" } { print $1, $2 - 1, $3, $4 }' > "$out/hs_targets.bed"
