#!/usr/bin/env bash
# The tumor/normal SNV caller on the deep tumor/normal pair (bench/deep_input.sh:
# tumor and normal at about 300x each over 1.08 Mb) after our duplicate
# marking, beside the bcftools baseline any user can run, for speed, memory
# and accuracy; then the same caller on the wide genome (24 Mb, 24 default
# pieces) for its scaling from one thread to eight:
#
#   ours:     korvinta -r REF -i TUMOR -i NORMAL -t N [--shard_param 100000/1000] --algo TNsnv
#               --tumor_sample tumor1 --normal_sample normal1 --dbsnp KNOWN --call_stats_out calls.txt
#               --stdcov_out ... (all five tracks) out.vcf.gz                  (N in 1 2 8)
#   baseline: bcftools mpileup -a AD,DP -f REF TUMOR NORMAL | bcftools call -mv -Oz -o base.vcf.gz
#               as one process at 1 thread, as N region chunks of equal length run in
#               parallel (xargs -P N) joined by bcftools concat at N > 1; the chunked
#               run's peak memory is its largest process's.
#
#   bench/tnsnv.sh [BUILD_DIR | KORVINTA_BINARY]
#
# Rounds (ROUNDS, default 1) go over the thread counts (THREADS, default
# "1 2 8"); at each, ours with the default pieces and with 100 kb pieces,
# then the baseline at that count: the runs of one count are interleaved,
# and each configuration's fastest round counts.
#
# Prints wall and CPU (user + system) seconds and peak memory of each run,
# ours / baseline for wall time (below 1: ours is faster), the PASS SNV
# precision, recall and F1 of ours against the deep pair's somatic truth
# beside the baseline's (tumor not 0/0, normal 0/0), both normalised alike
# inside highconf.bed; and on the wide genome, where the normal is the
# sample's reads under a second sample name, one thread against eight with
# the default pieces. Targets: ours at most 0.5x the baseline's wall time at
# every thread count; eight threads at least 5x one on the wide genome;
# peak memory below 1 GB.
#
# The deduplicated pair is kept in SCRATCH/tumor-normal-bench (default
# SCRATCH /work/scratch) for every tumor/normal bench; WIDE (default
# ~/.cache/korvinta-wide) holds the wide genome, whose part is skipped when
# it is not there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
wide=${WIDE:-$HOME/.cache/korvinta-wide}
rounds=${ROUNDS:-1}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 2 8}" | grep . | sort -n -u | paste -sd' ')

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
source "$(dirname "$0")/tumor_normal.sh"
tumor_normal_bench tnsnv.sh "${1:-}"
bench_spans tnsnv.sh ""

# ours REF TUMOR NORMAL KNOWN THREADS PIECES OUT: one TNsnv run with every output.
ours() {
  local args=()
  [ "$6" = default ] || args+=(--shard_param "$6")
  "$korvinta" -r "$1" -i "$2" -i "$3" -t "$5" --progress 0 "${args[@]}" --algo TNsnv \
    --tumor_sample tumor1 --normal_sample normal1 --dbsnp "$4" --call_stats_out "$7.calls.txt" \
    --stdcov_out "$7.cov.wig" --q20cov_out "$7.q20.wig" --power_out "$7.power.wig" \
    --tumor_depth_out "$7.td.wig" --normal_depth_out "$7.nd.wig" "$7.vcf.gz"
}
export -f ours
export korvinta work reference tumor normal

# run_config "WHO THREADS PIECES": one measured run, its output kept in
# $work by the configuration's name; WHO is ours, baseline, or wide (ours
# on the wide genome).
run_config() {
  local who threads pieces k
  read -r who threads pieces <<< "$1"
  k=$(key "$1")
  case $who in
    ours)
      measure bash -c 'ours "$@"' _ "$reference" "$tumor" "$normal" "$deep/known_sites.vcf.gz" "$threads" "$pieces" \
        "$work/$k" ;;
    wide)
      measure bash -c 'ours "$@"' _ "$wide/ref.fa" "$wide_tumor" "$wide_normal" "$wide/known_sites.vcf.gz" \
        "$threads" "$pieces" "$work/$k" ;;
    baseline)
      measure bash -c 'baseline "$@"' _ "$threads"
      cp "$work/base.vcf.gz" "$work/$k.vcf.gz" ;;
  esac
}

echo "pair: $tumor, $normal ($(du -ch "$tumor" "$normal" | tail -1 | cut -f1)); ours: $korvinta;" \
  "rounds: $rounds; threads: $threads_list"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
configs=()
for threads in $threads_list; do
  configs+=("ours $threads default" "ours $threads 100000/1000" "baseline $threads chunks")
done
declare -A best=()
interleaved_rounds run_config "${configs[@]}"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Runs on the deep pair (fastest round; wall and CPU in seconds, peak memory in MB;"
echo "x: ours / baseline at the same thread count, below 1 ours is faster)"
printf "%-9s %7s %-12s %8s %8s %6s %8s\n" who threads pieces wall cpu MB wall_x
for config in "${configs[@]}"; do
  read -r who threads pieces <<< "$config"
  read -r w c m <<< "${best[$config]}"
  if [ "$who" = ours ]; then
    read -r bw _ _ <<< "${best[baseline $threads chunks]}"
    printf "%-9s %7s %-12s %8s %8s %6s %8s\n" "$who" "$threads" "$pieces" "$w" "$c" "$m" "$(relative "$w" "$bw")"
  else
    printf "%-9s %7s %-12s %8s %8s %6s\n" "$who" "$threads" "$([ "$threads" = 1 ] && echo one || echo "$threads chunks")" \
      "$w" "$c" "$m"
  fi
done

# Accuracy of the PASS SNVs against the pair's somatic truth.
snv_score() { somatic_score "$1" | cut -d' ' -f1-6; }
first=${threads_list%% *}
bcftools view -f PASS -Oz -o "$work/pass.vcf.gz" "$work/ours.${first}.default.vcf.gz"
baseline_somatic "$work/baseline.${first}.chunks.vcf.gz" "$work/base.som.vcf.gz"
echo
echo "PASS SNVs against the somatic truth inside highconf.bed (TP FP FN precision recall F1)"
echo "ours:     $(snv_score "$work/pass.vcf.gz")"
echo "baseline: $(snv_score "$work/base.som.vcf.gz")"

# The wide genome: the sample's reads as the tumor, the same reads under a
# second sample name as the normal.
if [ -s "$wide/sample.bam.bai" ]; then
  wide_pair "$wide"
  interleaved_rounds run_config "wide 1 default" "wide 8 default"
  read -r w1 c1 m1 <<< "${best[wide 1 default]}"
  read -r w8 c8 m8 <<< "${best[wide 8 default]}"
  echo
  echo "Wide genome ($(wc -l < "$wide/ref.fa.fai") contigs, $(awk '{ s += $2 } END { print s }' "$wide/ref.fa.fai") bases, default pieces):"
  echo "  1 thread: $w1 s wall, $c1 s CPU, $m1 MB; 8 threads: $w8 s wall, $c8 s CPU, $m8 MB; speed-up $(ratio "$w8" "$w1")x"
else
  echo
  echo "wide genome: $wide/sample.bam missing, scaling not measured"
fi
