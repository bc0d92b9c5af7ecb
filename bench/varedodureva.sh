#!/usr/bin/env bash
# The tumor/normal haplotype caller at a tumor's depths: on the pair of
# bench/deep_input.sh's make_tumor_depth_pair (tumor 80x, normal 40x over
# 1.08 Mb) after our duplicate marking, beside our germline haplotype
# caller on the tumor reads alone, our pileup somatic caller and the
# bcftools baseline any user can run, for speed, memory and accuracy; then
# on the wide genome (24 Mb, 24 default pieces) beside the germline caller
# on its tumor reads alone:
#
#   ours:       korvinta -r REF -i TUMOR -i NORMAL -t N [--shard_param 100000/1000] --algo VAredodureva
#                 --tumor_sample tumor1 --normal_sample normal1 --dbsnp KNOWN out.vcf.gz
#   Rozazazedu: korvinta -r REF -i TUMOR -t N [--shard_param 100000/1000] --algo Rozazazedu out.vcf.gz
#   TNsnv:      korvinta -r REF -i TUMOR -i NORMAL -t N [--shard_param 100000/1000] --algo TNsnv
#                 --tumor_sample tumor1 --normal_sample normal1 --dbsnp KNOWN out.vcf.gz
#   baseline:   bcftools mpileup -a AD,DP -f REF TUMOR NORMAL | bcftools call -mv -Oz -o base.vcf.gz
#                 as one process at 1 thread, as N region chunks of equal length run in
#                 parallel (xargs -P N) joined by bcftools concat at N > 1; the chunked
#                 run's peak memory is its largest process's.
#
#   bench/varedodureva.sh [BUILD_DIR | KORVINTA_BINARY]
#
# Rounds (ROUNDS, default 1) go over the thread counts (THREADS, default
# "1 8"); at each, ours, Rozazazedu and TNsnv with each piece length of
# PIECES (default "100000/1000", so that threads count on 1 Mb; "default"
# is the default pieces), then the baseline: the runs of one count are
# interleaved, and each configuration's fastest round counts.
#
# Prints one table of the runs: wall and CPU (user + system) seconds and
# peak memory, ours / Rozazazedu and ours / baseline for wall time (below
# 1: ours is faster); the same for the wide genome. Then the targets, each
# met or MISSED: ours at most 4x Rozazazedu's wall time at every thread
# count and pieces, on the pair and on the wide genome; at 8 threads at
# most the baseline's; peak memory below 2 GB. With REFERENCE (another
# korvinta binary, say today's main), each of ours' runs is repeated with
# it, untimed, and the records (the VCF without its ## header lines) are
# compared: IDENTICAL or DIFFERENT. Then the PASS SNV and indel precision,
# recall and F1 of ours against the pair's somatic truth beside the
# baseline's (tumor not 0/0, normal 0/0), both normalised alike inside
# highconf.bed. Last the split of the callers' stage timers (CPU seconds
# over the threads, and their share of the run's CPU time).
#
# Shorter runs: ROUNDS, THREADS, PIECES, WIDE_THREADS (default THREADS),
# and REGION (comma-separated 1-based region strings, chr:B-E or chr,
# default the whole reference: the callers take it as --interval, the
# baseline as -r; the truth is cut to it; the wide genome is run whole).
#
# The deduplicated pair is kept in SCRATCH/tumor-depth-bench (default
# SCRATCH /work/scratch); WIDE (default ~/.cache/korvinta-wide) holds the
# wide genome, whose tumor is its sample and whose normal the same reads
# under a second sample name; its part is skipped when it is not there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
wide=${WIDE:-$HOME/.cache/korvinta-wide}
rounds=${ROUNDS:-1}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 8}" | grep . | sort -n -u | paste -sd' ')
wide_threads_list=$(tr ' ,' '\n\n' <<< "${WIDE_THREADS:-$threads_list}" | grep . | sort -n -u | paste -sd' ')
pieces_list=${PIECES:-100000/1000}
reference_binary=${REFERENCE:-}
region=${REGION:-}

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
source "$(dirname "$0")/tumor_normal.sh"
tumor_normal_bench varedodureva.sh "${1:-}" tumor-depth
bench_spans varedodureva.sh "$region"

# caller ALGO REF TUMOR NORMAL KNOWN THREADS PIECES OUT [INTERVALS]: one run
# of ours (VAredodureva), of TNsnv over the pair, or of Rozazazedu over the
# tumor alone, into OUT.vcf.gz; KORVINTA (default $korvinta) is the binary.
caller() {
  local args=() inputs=(-i "$3" -i "$4")
  [ "$7" = default ] || args+=(--shard_param "$7")
  [ -z "${9:-}" ] || args+=(--interval "$9")
  case $1 in
    VAredodureva | TNsnv)
      args+=(--algo "$1" --tumor_sample tumor1 --normal_sample normal1 --dbsnp "$5") ;;
    *)
      inputs=(-i "$3")
      args+=(--algo Rozazazedu) ;;
  esac
  "${KORVINTA:-$korvinta}" -r "$2" "${inputs[@]}" -t "$6" --progress 0 "${args[@]}" "$8.vcf.gz"
}
export -f caller
export korvinta work reference tumor normal region span_list

# run_config "WHO THREADS PIECES": one measured run, its output kept in
# $work by the configuration's name; WHO is VAredodureva, Rozazazedu,
# TNsnv, baseline, or wide / wide-Rozazazedu (ours / Rozazazedu on the wide
# genome).
run_config() {
  local who threads pieces k
  read -r who threads pieces <<< "$1"
  k=$(key "$1")
  case $who in
    VAredodureva | Rozazazedu | TNsnv)
      measure bash -c 'caller "$@"' _ "$who" "$reference" "$tumor" "$normal" "$deep/known_sites.vcf.gz" \
        "$threads" "$pieces" "$work/$k" "${region:+$span_list}"
      keep_timers "$work/$k.timers" ;;
    wide | wide-Rozazazedu)
      measure bash -c 'caller "$@"' _ "$([ "$who" = wide ] && echo VAredodureva || echo Rozazazedu)" \
        "$wide/ref.fa" "$wide_tumor" "$wide_normal" "$wide/known_sites.vcf.gz" "$threads" "$pieces" "$work/$k"
      keep_timers "$work/$k.timers" ;;
    baseline)
      measure bash -c 'baseline "$@"' _ "$threads"
      cp "$work/base.vcf.gz" "$work/$k.vcf.gz" ;;
  esac
}

# same_records CONFIG: ours' run of CONFIG again with the REFERENCE binary,
# untimed; IDENTICAL when both VCFs have the same records.
same_records() {
  local who threads pieces k
  read -r who threads pieces <<< "$1"
  k=$(key "$1")
  if [ "$who" = wide ]; then
    KORVINTA=$reference_binary caller VAredodureva "$wide/ref.fa" "$wide_tumor" "$wide_normal" \
      "$wide/known_sites.vcf.gz" "$threads" "$pieces" "$work/$k.reference" 2> /dev/null
  else
    KORVINTA=$reference_binary caller VAredodureva "$reference" "$tumor" "$normal" "$deep/known_sites.vcf.gz" \
      "$threads" "$pieces" "$work/$k.reference" "${region:+$span_list}" 2> /dev/null
  fi
  if cmp -s <(zcat "$work/$k.vcf.gz" | grep -v '^##') <(zcat "$work/$k.reference.vcf.gz" | grep -v '^##'); then
    echo IDENTICAL
  else
    echo DIFFERENT
  fi
}

echo "pair: $tumor, $normal ($(du -ch "$tumor" "$normal" | tail -1 | cut -f1)); ours: $korvinta;" \
  "$(wc -l < "$work/spans") span(s), $bases bases${region:+ (REGION $region)}; rounds: $rounds;" \
  "threads: $threads_list; pieces: $pieces_list"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
configs=()
for threads in $threads_list; do
  for pieces in $pieces_list; do
    configs+=("VAredodureva $threads $pieces" "Rozazazedu $threads $pieces" "TNsnv $threads $pieces")
  done
  configs+=("baseline $threads chunks")
done
declare -A best=()
interleaved_rounds run_config "${configs[@]}"
echo "load average at end of the pair's runs: $(cut -d' ' -f1-3 /proc/loadavg)"

# The wide genome: ours and Rozazazedu with the default pieces.
wide_configs=()
if [ -s "$wide/sample.bam.bai" ]; then
  wide_pair "$wide"
  for threads in $wide_threads_list; do wide_configs+=("wide $threads default" "wide-Rozazazedu $threads default"); done
  interleaved_rounds run_config "${wide_configs[@]}"
  echo "load average at end of the wide genome's runs: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

declare -A records=()
if [ -n "$reference_binary" ]; then
  for config in "${configs[@]}" "${wide_configs[@]}"; do
    case ${config%% *} in VAredodureva | wide) records[$config]=$(same_records "$config") ;; esac
  done
fi

echo
echo "Runs on the deep pair (fastest round; wall and CPU in seconds, peak memory in MB; x: ours / Rozazazedu on"
echo "the tumor alone with the same threads and pieces, ours / baseline at the same thread count; below 1 ours"
echo "is faster; records: against REFERENCE's)"
printf "%-16s %7s %-12s %8s %8s %6s %8s %8s %s\n" who threads pieces wall cpu MB x_rozaz x_base records
for config in "${configs[@]}"; do
  read -r who threads pieces <<< "$config"
  read -r w c m <<< "${best[$config]}"
  if [ "$who" = VAredodureva ]; then
    rw=${best["Rozazazedu $threads $pieces"]%% *}
    bw=${best["baseline $threads chunks"]%% *}
    printf "%-16s %7s %-12s %8s %8s %6s %8s %8s %s\n" "$who" "$threads" "$pieces" "$w" "$c" "$m" \
      "$(relative "$w" "$rw")" "$(relative "$w" "$bw")" "${records[$config]:-}"
  else
    [ "$who" != baseline ] || pieces=$([ "$threads" = 1 ] && echo one || echo "$threads chunks")
    printf "%-16s %7s %-12s %8s %8s %6s\n" "$who" "$threads" "$pieces" "$w" "$c" "$m"
  fi
done
for config in "${wide_configs[@]}"; do
  read -r who threads _ <<< "$config"
  read -r w c m <<< "${best[$config]}"
  if [ "$who" = wide ]; then
    rw=${best["wide-Rozazazedu $threads default"]%% *}
    printf "%-16s %7s %-12s %8s %8s %6s %8s %8s %s\n" "VAredodureva" "$threads" "wide genome" "$w" "$c" "$m" \
      "$(relative "$w" "$rw")" "" "${records[$config]:-}"
  else
    printf "%-16s %7s %-12s %8s %8s %6s\n" "Rozazazedu" "$threads" "wide genome" "$w" "$c" "$m"
  fi
done

echo
echo "Targets"
for config in "${configs[@]}" "${wide_configs[@]}"; do
  read -r who threads pieces <<< "$config"
  case $who in
    VAredodureva) rw=${best["Rozazazedu $threads $pieces"]%% *} ;;
    wide) rw=${best["wide-Rozazazedu $threads $pieces"]%% *}; pieces="wide genome, default" ;;
    *) continue ;;
  esac
  x=$(relative "${best[$config]%% *}" "$rw")
  echo "  threads $threads, $pieces pieces: ${x}x Rozazazedu's wall on the tumor (<= 4): $(verdict "$(le "$x" 4)")"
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
for config in "${configs[@]}"; do
  read -r who threads _ <<< "$config"
  [ "$who" = VAredodureva ] || continue
  w1=${best["VAredodureva ${threads_list%% *} ${config##* }"]%% *}
  [ "$threads" = "${threads_list%% *}" ] ||
    echo "  threads $threads, ${config##* } pieces: speed-up $(ratio "${best[$config]%% *}" "$w1") over ${threads_list%% *} thread(s)"
done
if [ ${#wide_configs[@]} -eq 0 ]; then
  echo "  the wide genome: not measured ($wide/sample.bam.bai missing)"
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
  [ "$who" != wide-Rozazazedu ] || { who=Rozazazedu; pieces="wide genome"; }
  printf "%-13s %7s %-12s" "$who" "$threads" "$pieces"
  timers_of "$work/$(key "$config").timers" "$(awk '{ print $2 }' <<< "${best[$config]}")"
done
