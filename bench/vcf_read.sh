#!/usr/bin/env bash
# Reading an indexed VCF: VCFCache copies walking every contig in 1000-base
# steps (advance, then fetch), 1, 2 and 8 copies on as many threads over
# disjoint regions, beside as many tabix processes at once over the same
# regions, in the same run.
#
#   bench/vcf_read.sh [FILE.vcf.gz REFERENCE.fa [BUILD_DIR]]
#
# The default input is the gVCF of bench/gvcf_write.sh (5 M lines over a
# 100 Mb synthetic reference), made once in $SCRATCH/gvcf-bench. Each figure
# is the best of REPEAT runs (default 3); ours/peer below 1: ours is faster.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${SCRATCH:-/work/scratch}
build=${3:-$root/build}
ours=$build/bench/vcf_read_bench
[ -x "$ours" ] || { echo "vcf_read.sh: $ours missing; build first" >&2; exit 1; }
command -v tabix > /dev/null || { echo "vcf_read.sh: tabix missing" >&2; exit 1; }

input=${1:-}
reference=${2:-}
if [ -z "$input" ]; then
  data=$scratch/gvcf-bench
  reference=$data/ref.fa
  input=$data/g.vcf.gz
  if ! [ -s "$input.tbi" ]; then
    [ -s "$reference.fai" ] || bash "$(dirname "$0")/gvcf_write.sh" "$build" > /dev/null
    "$build/tests/korvinta_testdrv" -r "$reference" -t 8 --algo TestGvcf "$input" 2> /dev/null
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"

# tabix_all N: N tabix processes at once, each over its thread's regions.
tabix_all() {
  local n=$1 t
  for ((t = 0; t < n; t++)); do
    xargs tabix "$input" < "$work/regions.$n.$t" > /dev/null &
  done
  wait
}
export -f tabix_all
export input work

printf 'input %s\n' "$input"
printf '%-8s %9s %9s %9s %10s\n' copies records "ours s" "tabix s" ours/peer
for n in 1 2 8; do
  count=$(VCF_READ_BENCH_REGIONS=1 "$ours" "$input" "$reference.fai" "$n" 2> "$work/regions.$n")
  for ((t = 0; t < n; t++)); do awk -v t="$t" '$1 == t { print $2 }' "$work/regions.$n" > "$work/regions.$n.$t"; done
  peer_count=$(for ((t = 0; t < n; t++)); do xargs tabix "$input" < "$work/regions.$n.$t"; done |
    awk '{ print $1, $2 }' | sort -u | wc -l)
  mine=$(best_ns "$ours" "$input" "$reference.fai" "$n")
  peer=$(best_ns bash -c "tabix_all $n")
  printf '%-8s %9s %9s %9s %10s\n' "$n" "$count/$peer_count" "$(seconds "$mine")" "$(seconds "$peer")" \
    "$(relative "$mine" "$peer")"
done
