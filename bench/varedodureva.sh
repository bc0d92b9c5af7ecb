#!/usr/bin/env bash
# The tumor/normal haplotype caller on the deep tumor/normal pair
# (bench/deep_input.sh: tumor and normal at about 300x each over 1.08 Mb)
# after our duplicate marking, beside our germline haplotype caller on the
# same two files and the bcftools baseline any user can run, for speed,
# memory and accuracy; then on the wide genome (24 Mb, 24 default pieces)
# for its scaling from one thread to eight:
#
#   ours:       korvinta -r REF -i TUMOR -i NORMAL -t N [--shard_param 100000/1000] --algo VAredodureva
#                 --tumor_sample tumor1 --normal_sample normal1 --dbsnp KNOWN out.vcf.gz   (N in 1 2 8)
#   Rozazazedu: korvinta -r REF -i TUMOR -i NORMAL -t N [--shard_param 100000/1000] --algo Rozazazedu
#                 out.vcf.gz
#   baseline:   bcftools mpileup -a AD,DP -f REF TUMOR NORMAL | bcftools call -mv -Oz -o base.vcf.gz
#                 as one process at 1 thread, as N region chunks of equal length run in
#                 parallel (xargs -P N) joined by bcftools concat at N > 1; the chunked
#                 run's peak memory is its largest process's.
#
#   bench/varedodureva.sh [BUILD_DIR | KORVINTA_BINARY]
#
# Rounds (ROUNDS, default 1) go over the thread counts (THREADS, default
# "1 2 8"); at each, ours and Rozazazedu with each piece length of PIECES
# (default "default 100000/1000": the default pieces, two on the pair's
# reference, and 100 kb pieces), then the baseline: the runs of one count
# are interleaved, and each configuration's fastest round counts.
#
# Prints one table of the runs: wall and CPU (user + system) seconds and
# peak memory, ours / Rozazazedu and ours / baseline for wall time (below
# 1: ours is faster); then the targets, each met or MISSED: ours at most
# 1.5x Rozazazedu's wall time at every thread count and pieces; at 8
# threads at most the baseline's; eight threads at least 5x one on the
# wide genome; peak memory below 2 GB. Then the PASS SNV and indel
# precision, recall and F1 of ours against the pair's somatic truth beside
# the baseline's (tumor not 0/0, normal 0/0), both normalised alike inside
# highconf.bed. Last the split of the two callers' stage timers (CPU
# seconds over the threads, and their share of the run's CPU time).
#
# Shorter runs: ROUNDS, THREADS, PIECES, and REGION (comma-separated
# 1-based region strings, chr:B-E or chr, default the whole reference: ours
# and Rozazazedu take it as --interval, the baseline as -r; the truth is
# cut to it; the wide genome is run whole).
#
# The deduplicated pair is kept in SCRATCH/tumor-normal-bench (default
# SCRATCH /work/scratch); WIDE (default ~/.cache/korvinta-wide) holds the
# wide genome, whose tumor is its sample and whose normal the same reads
# under a second sample name; its part is skipped when it is not there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
wide=${WIDE:-$HOME/.cache/korvinta-wide}
rounds=${ROUNDS:-1}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 2 8}" | grep . | sort -n -u | paste -sd' ')
pieces_list=${PIECES:-default 100000/1000}
region=${REGION:-}

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
source "$(dirname "$0")/tumor_normal.sh"
tumor_normal_bench varedodureva.sh "${1:-}"
bench_spans varedodureva.sh "$region"

# caller ALGO REF TUMOR NORMAL KNOWN THREADS PIECES OUT [INTERVALS]: one run
# of ours (VAredodureva) or of Rozazazedu over the pair into OUT.vcf.gz.
caller() {
  local args=()
  [ "$7" = default ] || args+=(--shard_param "$7")
  [ -z "${9:-}" ] || args+=(--interval "$9")
  if [ "$1" = VAredodureva ]; then
    args+=(--algo VAredodureva --tumor_sample tumor1 --normal_sample normal1 --dbsnp "$5")
  else
    args+=(--algo Rozazazedu)
  fi
  "$korvinta" -r "$2" -i "$3" -i "$4" -t "$6" --progress 0 "${args[@]}" "$8.vcf.gz"
}
export -f caller
export korvinta work reference tumor normal region span_list

# run_config "WHO THREADS PIECES": one measured run, its output kept in
# $work by the configuration's name; WHO is VAredodureva, Rozazazedu,
# baseline, or wide (ours on the wide genome).
run_config() {
  local who threads pieces k
  read -r who threads pieces <<< "$1"
  k=$(key "$1")
  case $who in
    VAredodureva | Rozazazedu)
      measure bash -c 'caller "$@"' _ "$who" "$reference" "$tumor" "$normal" "$deep/known_sites.vcf.gz" \
        "$threads" "$pieces" "$work/$k" "${region:+$span_list}"
      keep_timers "$work/$k.timers" ;;
    wide)
      measure bash -c 'caller "$@"' _ VAredodureva "$wide/ref.fa" "$wide_tumor" "$wide_normal" \
        "$wide/known_sites.vcf.gz" "$threads" "$pieces" "$work/$k"
      keep_timers "$work/$k.timers" ;;
    baseline)
      measure bash -c 'baseline "$@"' _ "$threads"
      cp "$work/base.vcf.gz" "$work/$k.vcf.gz" ;;
  esac
}

echo "pair: $tumor, $normal ($(du -ch "$tumor" "$normal" | tail -1 | cut -f1)); ours: $korvinta;" \
  "$(wc -l < "$work/spans") span(s), $bases bases${region:+ (REGION $region)}; rounds: $rounds;" \
  "threads: $threads_list; pieces: $pieces_list"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
configs=()
for threads in $threads_list; do
  for pieces in $pieces_list; do
    configs+=("VAredodureva $threads $pieces" "Rozazazedu $threads $pieces")
  done
  configs+=("baseline $threads chunks")
done
declare -A best=()
interleaved_rounds run_config "${configs[@]}"
echo "load average at end of the pair's runs: $(cut -d' ' -f1-3 /proc/loadavg)"

# The wide genome: ours at one thread and at eight with the default pieces.
wide_configs=()
if [ -s "$wide/sample.bam.bai" ]; then
  wide_pair "$wide"
  wide_configs=("wide 1 default" "wide 8 default")
  interleaved_rounds run_config "${wide_configs[@]}"
  echo "load average at end of the wide genome's runs: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

echo
echo "Runs on the deep pair (fastest round; wall and CPU in seconds, peak memory in MB; x: ours / Rozazazedu"
echo "with the same threads and pieces, ours / baseline at the same thread count; below 1 ours is faster)"
printf "%-13s %7s %-12s %8s %8s %6s %8s %8s\n" who threads pieces wall cpu MB x_rozaz x_base
for config in "${configs[@]}"; do
  read -r who threads pieces <<< "$config"
  read -r w c m <<< "${best[$config]}"
  if [ "$who" = VAredodureva ]; then
    rw=${best["Rozazazedu $threads $pieces"]%% *}
    bw=${best["baseline $threads chunks"]%% *}
    printf "%-13s %7s %-12s %8s %8s %6s %8s %8s\n" "$who" "$threads" "$pieces" "$w" "$c" "$m" "$(relative "$w" "$rw")" \
      "$(relative "$w" "$bw")"
  else
    [ "$who" = Rozazazedu ] || pieces=$([ "$threads" = 1 ] && echo one || echo "$threads chunks")
    printf "%-13s %7s %-12s %8s %8s %6s\n" "$who" "$threads" "$pieces" "$w" "$c" "$m"
  fi
done
for config in "${wide_configs[@]}"; do
  read -r _ threads _ <<< "$config"
  read -r w c m <<< "${best[$config]}"
  printf "%-13s %7s %-12s %8s %8s %6s\n" "VAredodureva" "$threads" "wide genome" "$w" "$c" "$m"
done

echo
echo "Targets"
for config in "${configs[@]}"; do
  read -r who threads pieces <<< "$config"
  [ "$who" = VAredodureva ] || continue
  x=$(relative "${best[$config]%% *}" "${best["Rozazazedu $threads $pieces"]%% *}")
  echo "  threads $threads, $pieces pieces: ${x}x Rozazazedu's wall (<= 1.5): $(verdict "$(le "$x" 1.5)")"
done
if [[ " $threads_list " = *" 8 "* ]]; then
  bw=${best["baseline 8 chunks"]%% *}
  for pieces in $pieces_list; do
    w=${best["VAredodureva 8 $pieces"]%% *}
    echo "  threads 8, $pieces pieces: wall $w s against the baseline's $bw s in 8 chunks (<=): $(verdict "$(le "$w" "$bw")")"
  done
else
  echo "  8 threads against the baseline: n/a (no 8 in THREADS)"
fi
peak=0
for config in "${configs[@]}" "${wide_configs[@]}"; do
  [ "${config%% *}" = VAredodureva ] || [ "${config%% *}" = wide ] || continue
  m=$(awk '{ print $3 }' <<< "${best[$config]}")
  [ "$m" -le "$peak" ] || peak=$m
done
if [ ${#wide_configs[@]} -gt 0 ]; then
  x=$(ratio "${best[wide 8 default]%% *}" "${best[wide 1 default]%% *}")
  wide_pieces=$(default_pieces "$wide/ref.fa.fai")
  echo "  wide genome ($(wc -l < "$wide/ref.fa.fai") contigs, $(awk '{ s += $2 } END { print s }' "$wide/ref.fa.fai")" \
    "bases, $wide_pieces default pieces): 8 threads ${x}x one thread (>= 5): $(verdict "$(le 5 "$x")")"
  [ "$wide_pieces" -ge 16 ] || echo "  (fewer than 16 default pieces in WIDE: the speed-up is bounded by them)"
else
  echo "  scaling on the wide genome: not measured ($wide/sample.bam.bai missing)"
fi
echo "  peak memory of ours $peak MB (< 2048): $(verdict "$(awk -v m="$peak" 'BEGIN { print (m < 2048) ? 1 : 0 }')")"

# Accuracy against the pair's somatic truth.
first=${threads_list%% *}
first_pieces=${pieces_list%% *}
bcftools view -f PASS -Oz -o "$work/pass.vcf.gz" "$work/$(key "VAredodureva $first $first_pieces").vcf.gz"
baseline_somatic "$work/baseline.${first}.chunks.vcf.gz" "$work/base.som.vcf.gz"
echo
echo "Against the somatic truth inside highconf.bed: ours' PASS records at $first thread(s), $first_pieces pieces;"
echo "the baseline's tumor-not-0/0, normal-0/0 records"
printf "%-9s %6s %5s %5s %9s %7s %7s | %8s %5s %5s %9s %7s %7s\n" "" SNV_TP FP FN precision recall F1 indel_TP FP FN \
  precision recall F1
for who in ours baseline; do
  file=$work/pass.vcf.gz
  [ "$who" = ours ] || file=$work/base.som.vcf.gz
  read -r stp sfp sfn sp sr sf itp ifp ifn ip ir inf <<< "$(somatic_score "$file")"
  printf "%-9s %6s %5s %5s %9s %7s %7s | %8s %5s %5s %9s %7s %7s\n" "$who" "$stp" "$sfp" "$sfn" "$sp" "$sr" "$sf" \
    "$itp" "$ifp" "$ifn" "$ip" "$ir" "$inf"
done

echo
echo "Stage timers (last round): CPU seconds (user + system, over the threads) and share of the run's CPU time"
timer_names="pairhmm assemble_region realign calc_region"
printf "%-13s %7s %-12s" who threads pieces
for name in $timer_names; do printf " %15s" "$name"; done
printf "\n"
for config in "${configs[@]}" "${wide_configs[@]}"; do
  read -r who threads pieces <<< "$config"
  [ "$who" != baseline ] || continue
  [ "$who" != wide ] || { who=VAredodureva; pieces="wide genome"; }
  printf "%-13s %7s %-12s" "$who" "$threads" "$pieces"
  timers_of "$work/$(key "$config").timers" "$(awk '{ print $2 }' <<< "${best[$config]}")"
done
