#!/usr/bin/env bash
# Applying a recalibration table while reading, beside the plain copy of
# the same reads, at 1, 2 and 8 threads, in the same run:
#
#   ours:  korvinta -r REF -i IN -q recal.table -t N --algo ReadWriter out.bam
#   copy:  korvinta -r REF -i IN -t N --algo ReadWriter out.bam
#
#   bench/recal_apply.sh [INPUT.bam REF.fa KNOWN.vcf.gz]
#
# The table is counted once, at the start, by DeduZoz -k KNOWN on the same
# input (its time is printed, not compared). The default input is the deep
# BAM of deep_input.sh (1 Mb at about 300x, two read groups, made once in
# $SCRATCH/deep, default /work/scratch) with its own known sites.
# ROUNDS (default 3) rounds per thread count, the two runs interleaved and
# their order swapped each round, so that a busy moment of the shared
# machine hurts both alike; the fastest run of each counts. Prints wall and
# CPU (user + system) seconds, peak memory (MB) and output size (MB) of
# each, and the ratios applied / plain of wall, CPU and size. Target at 8
# threads: wall_x at most 1.3 (the last line says).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
rounds=${ROUNDS:-3}
[ -x "$korvinta" ] || { echo "recal_apply.sh: $korvinta missing; build first" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
recal_bench_inputs recal_apply.sh "$shared" "$scratch" "$@"
work=$(mktemp -d "$scratch/recal-apply-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

table=$work/recal.table
read -r tw tc tm <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t 8 --algo DeduZoz -k "$known" "$table")"
# measure ends only its own subshell on a failure: stop here with its message.
[ -n "$tw" ] || exit 1
echo "input: $input ($(du -h "$input" | cut -f1)); table counted at 8 threads in $tw s wall, $tc s CPU, $tm MB"

size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }'; }
# run KIND: "wall cpu MB size" of one run, KIND plain or applied.
run() {
  local table_option=()
  [ "$1" = plain ] || table_option=(-q "$table")
  read -r w c m <<< "$(measure "$korvinta" -r "$reference" -i "$input" "${table_option[@]}" -t "$threads" \
    --algo ReadWriter "$work/$1.bam")"
  [ -n "$w" ] || exit 1
  echo "$w $c $m $(size_mb "$work/$1.bam")"
}

printf "%-7s %8s %8s %6s %8s | %8s %8s %6s %8s | %6s %6s %6s\n" threads q_wall q_cpu q_MB q_size \
  plain_wall plain_cpu plain_MB plain_sz wall_x cpu_x size_x
for threads in 1 2 8; do
  plain="" applied=""
  for round in $(seq "$rounds"); do
    if (( round % 2 )); then order=(plain applied); else order=(applied plain); fi
    for kind in "${order[@]}"; do
      result=$(run "$kind") || exit 1
      if [ "$kind" = plain ]; then plain=$(faster "$plain" "$result"); else applied=$(faster "$applied" "$result"); fi
    done
  done
  read -r qw qc qm qs <<< "$applied"
  read -r pw pc pm ps <<< "$plain"
  wall_x=$(relative "$qw" "$pw")
  printf "%-7s %8s %8s %6s %8s | %8s %8s %6s %8s | %6s %6s %6s\n" "$threads" "$qw" "$qc" "$qm" "$qs" \
    "$pw" "$pc" "$pm" "$ps" "$wall_x" "$(relative "$qc" "$pc")" "$(relative "$qs" "$ps")"
done
echo "8 threads: wall $wall_x x the plain copy (target <= 1.3): $(awk -v x="$wall_x" \
  'BEGIN { print (x <= 1.3 ? "met" : "MISSED") }')"
