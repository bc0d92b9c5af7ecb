#!/usr/bin/env bash
# Depth of coverage on a deep BAM beside mosdepth and samtools depth, in the
# same run, at 1, 2 and 8 threads:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param P] --algo CoverageMetrics cov.txt
#   peers: mosdepth -t N pfx IN;  samtools depth -a -@ N -o x.txt IN
#   and without the per-locus table:
#   ours:  ... --algo CoverageMetrics --omit_base_output cov.txt
#   peer:  mosdepth -n -t N pfx IN
#
#   bench/coverage.sh [INPUT.bam REF.fa]
#
# The default input is a 1 Mb reference at about 300x, one sample on one
# read group, made once by the shared data set's generator in
# SCRATCH/coverage-bench (default /work/scratch, never the repository). Each
# thread count runs twice for us: with the default piece length, as a user
# runs it, and with pieces of 100000 bases, which a 1 Mb genome needs to
# keep more than one thread busy. mosdepth only marks where each read starts
# and ends; we count every base of every read per partition, so the
# default-piece and 1-thread ratios are printed without a target. Prints
# wall and CPU (user + system) seconds, peak memory, and peer / ours for
# wall and CPU time (above 1: ours is faster).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
[ -x "$korvinta" ] || { echo "coverage.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in mosdepth samtools; do
  command -v "$tool" > /dev/null || { echo "coverage.sh: $tool missing (scripts/setup.sh)" >&2; exit 1; }
done

input=${1:-}
reference=${2:-}
if [ -z "$input" ]; then
  input=$scratch/coverage-bench/sample.bam
  reference=$scratch/coverage-bench/ref.fa
  if [ ! -s "$input.bai" ]; then
    echo "making $scratch/coverage-bench (a few minutes)" >&2
    bash "$shared/make-data.sh" -o "$scratch/coverage-bench" -L 1000000 -c 300 -n 1 -t 1 --somatic 1 --no-cram \
      -j "$(nproc)" >&2
  fi
fi
[ -n "$reference" ] || { echo "coverage.sh: give the reference with the input" >&2; exit 1; }
work=$(mktemp -d "$scratch/coverage-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

echo "input: $input ($(du -h "$input" | cut -f1))"
printf "%-7s %-12s %-8s %9s %9s %7s | %-9s %9s %9s %7s %7s %7s\n" threads pieces ours wall cpu MB \
  peer wall cpu MB wall_x cpu_x
row() {  # threads pieces label ours(w c m) peer-label peer(w c m)
  printf "%-7s %-12s %-8s %9s %9s %7s | %-9s %9s %9s %7s %7s %7s\n" "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" \
    "${10}" "$(ratio "$4" "$8")" "$(ratio "$5" "$9")"
}
for threads in 1 2 8; do
  read -r mw mc mm <<< "$(measure mosdepth -t "$threads" "$work/md" "$input")"
  read -r nw nc nm <<< "$(measure mosdepth -n -t "$threads" "$work/mdn" "$input")"
  read -r sw sc sm <<< "$(measure samtools depth -a -@ "$threads" -o "$work/depth.txt" "$input")"
  for pieces in default 100000/1000; do
    shard=()
    [ "$pieces" = default ] || shard=(--shard_param "$pieces")
    read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo CoverageMetrics "$work/cov.txt")"
    row "$threads" "$pieces" per-locus "$ow" "$oc" "$om" mosdepth "$mw" "$mc" "$mm"
    row "$threads" "$pieces" per-locus "$ow" "$oc" "$om" samtools "$sw" "$sc" "$sm"
    read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo CoverageMetrics --omit_base_output "$work/cov.txt")"
    row "$threads" "$pieces" omit "$ow" "$oc" "$om" mosdepth-n "$nw" "$nc" "$nm"
  done
done
