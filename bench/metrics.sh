#!/usr/bin/env bash
# The read-metric algorithms on a deep BAM beside Picard's collectors of the
# same metrics, in the same run:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param P] --algo AlignmentStat a.txt
#   peer:  PicardCommandLine CollectAlignmentSummaryMetrics R=REF I=IN O=p
#
#   bench/metrics.sh [INPUT.bam REF.fa]
#
# Every read-metric algorithm built so far runs in the one korvinta run, each
# as its own --algo group (algos below); Picard runs the matching programs
# (programs below) and their times add up. Picard's one-pass
# CollectMultipleMetrics would be its best, but it refuses to start where R is
# not installed (it checks for R first, for its charts), as on the machines
# here; with R, PEER_PASS=1 runs that pass instead. Each thread count runs twice for us: with the default
# piece length, as a user runs it, and with pieces of 100000 bases, which a
# 1 Mb genome needs to keep more than one thread busy. The default input is
# the 1 Mb reference at about 300x (2.3 M reads) that bench/deep_input.sh
# makes once in $SCRATCH (default /work/scratch, never the repository).
# Prints wall and CPU (user + system) seconds and peak memory of each, and
# Picard's / ours for wall and CPU time (above 1: ours is faster).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
picard=${PICARD:-PicardCommandLine}
[ -x "$korvinta" ] || { echo "metrics.sh: $korvinta missing; build first" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
input=${1:-}
reference=${2:-}
if [ -z "$input" ]; then
  make_deep_input "$shared" "$scratch"
  input=$scratch/deep/sample.bam
  reference=$scratch/deep/ref.fa
fi
[ -n "$reference" ] || { echo "metrics.sh: give the reference with the input" >&2; exit 1; }
work=$(mktemp -d "$scratch/metrics-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

# The algorithms and their Picard programs; later metrics join both lists.
algos=(--algo AlignmentStat "$work/alignment.txt")
programs=(CollectAlignmentSummaryMetrics)
algos+=(--algo MeanQualityByCycle "$work/mq.txt" --algo QualDistribution "$work/qd.txt"
  --algo InsertSizeMetricAlgo "$work/is.txt")
programs+=(MeanQualityByCycle QualityScoreDistribution CollectInsertSizeMetrics)
# GC bias and hybrid selection. The targets (also the baits) are the list
# make-data.sh writes beside the input: the shared one names the small
# reference's contigs. CollectHsMetrics is no program of Picard's one pass,
# so it runs beside it.
targets=${TARGETS:-$(dirname "$input")/targets.interval_list}
algos+=(--algo GCBias --summary "$work/gc_summary.txt" "$work/gc.txt"
        --algo HsMetricAlgo --targets_list "$targets" --baits_list "$targets" "$work/hs.txt")
programs+=(CollectGcBiasMetrics)
hs_args=(BAIT_INTERVALS="$targets" TARGET_INTERVALS="$targets" MINIMUM_MAPPING_QUALITY=1 MINIMUM_BASE_QUALITY=0
         CLIP_OVERLAPPING_READS=false COVERAGE_CAP=32767)
# Picard's options that make its tables ours: passing-filter reads only, no
# no-calls, 5 % and 10 deviations, GC windows of 100; each of these draws a
# chart after its table.
picard_options() {
  case $1 in
    MeanQualityByCycle) echo "CHART=$work/p.$1.pdf PF_READS_ONLY=true" ;;
    QualityScoreDistribution) echo "CHART=$work/p.$1.pdf PF_READS_ONLY=true INCLUDE_NO_CALLS=false" ;;
    CollectInsertSizeMetrics) echo "H=$work/p.$1.pdf MINIMUM_PCT=0.05 DEVIATIONS=10" ;;
    CollectGcBiasMetrics) echo "CHART=$work/p_gc.pdf S=$work/p_gcs.txt SCAN_WINDOW_SIZE=100 MINIMUM_GENOME_FRACTION=0" ;;
  esac
}
# Without R, Picard refuses to start the programs that chart; we draw no
# chart, so a do-nothing Rscript lets it run and costs it no chart time.
if ! command -v Rscript > /dev/null; then
  mkdir "$work/fake-r"
  printf '#!/bin/sh\nexit 0\n' > "$work/fake-r/Rscript"
  chmod +x "$work/fake-r/Rscript"
  export PATH="$work/fake-r:$PATH"
fi

echo "input: $input ($(du -h "$input" | cut -f1))"
if [ -n "${PEER_PASS:-}" ]; then
  read -r pw pc pm <<< "$(measure "$picard" CollectMultipleMetrics R="$reference" I="$input" O="$work/p" \
    PROGRAM=null "${programs[@]/#/PROGRAM=}" VALIDATION_STRINGENCY=SILENT)"
else
  pw=0 pc=0 pm=0
  for program in "${programs[@]}"; do
    # shellcheck disable=SC2046  # the options are words without spaces
    read -r w c m <<< "$(measure "$picard" "$program" R="$reference" I="$input" O="$work/p.$program" \
      VALIDATION_STRINGENCY=SILENT $(picard_options "$program"))"
    pw=$(awk -v a="$pw" -v b="$w" 'BEGIN { printf "%.2f", a + b }')
    pc=$(awk -v a="$pc" -v b="$c" 'BEGIN { printf "%.2f", a + b }')
    [ "$m" -gt "$pm" ] && pm=$m
  done
fi
read -r w c m <<< "$(measure "$picard" CollectHsMetrics R="$reference" I="$input" O="$work/p_hs.txt" \
  VALIDATION_STRINGENCY=SILENT "${hs_args[@]}")"
pw=$(awk -v a="$pw" -v b="$w" 'BEGIN { printf "%.2f", a + b }')
pc=$(awk -v a="$pc" -v b="$c" 'BEGIN { printf "%.2f", a + b }')
[ "$m" -gt "$pm" ] && pm=$m
[ -n "$pw" ] || { echo "metrics.sh: Picard failed" >&2; exit 1; }
echo "picard: wall $pw s, cpu $pc s, peak $pm MB"
printf "%-8s %-14s %9s %9s %7s %8s %8s\n" threads pieces ours_wall ours_cpu ours_MB wall_x cpu_x
for threads in 1 2 8; do
  for pieces in default 100000/1000; do
    shard=()
    [ "$pieces" = default ] || shard=(--shard_param "$pieces")
    read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" "${algos[@]}")"
    printf "%-8s %-14s %9s %9s %7s %8s %8s\n" "$threads" "$pieces" "$ow" "$oc" "$om" \
      "$(ratio "$ow" "$pw")" "$(ratio "$oc" "$pc")"
  done
done
