#!/usr/bin/env bash
# The haplotype caller on the deep benchmark input (bench/deep_input.sh:
# about 300x over 1.08 Mb) after our duplicate marking, beside bcftools and
# freebayes, for speed, memory and accuracy:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param 100000/1000] --algo Rozazazedu
#            [--emit_mode gvcf] out.vcf.gz              (VCF and gVCF; N in 1 2 8)
#   peers: bcftools mpileup -f REF -a AD,DP IN | bcftools call -mv -Oz -o peer.vcf.gz
#          freebayes -f REF IN | bgzip > peer.vcf.gz
#          each as one process, and as 8 region chunks of equal length run
#          in parallel (xargs -P 8) joined by bcftools concat; all timed with
#          the index (tabix). The chunked run's peak memory is its largest
#          process's.
#
#   bench/rozazazedu.sh [BUILD_DIR | KORVINTA_BINARY]
#
# The deduplicated input is DEDUP (default SCRATCH/rzb/dedup.bam) when it
# is there; otherwise the script makes it first with ZuvirAdadodevu and
# Dedup, as a user's pipeline does, and keeps it for the next run.
#
# Ours runs with the default pieces, as a user runs it, and with pieces of
# 100000 bases. Rounds go over the thread counts in ascending order: at each
# ours runs its four configurations, then the peers' one-process runs
# (at the smallest count) or chunked runs (at the largest); each run's
# fastest round counts. Ours at N threads is set against the chunked peers
# when N is the largest count, else against their one-process runs.
#
# Prints wall and CPU (user + system) seconds and peak memory of each run,
# peer / ours for wall and CPU time (above 1: ours is faster), SNP and indel
# precision, recall and F1 of every output against the deep truth inside
# highconf.bed (both sides normalised alike: atomised, split, left-aligned;
# scored by the shared data's compare_vcf.py), the split of our stage
# timers (CPU seconds summed over the threads, and their share of the run's
# CPU time) and the targets: at 8 threads with 100 kb pieces a wall time at
# most the one bcftools process's; ahead of freebayes at every thread
# count; 8 threads at least 5x faster than one; peak memory at most 2 GB;
# F1 not below bcftools'.
#
# Shorter runs: ROUNDS (default 1), THREADS (default "1 2 8"; the chunked
# peers run at the largest), REGION (comma-separated 1-based region strings,
# chr:B-E or chr, default the whole reference: ours takes it as --interval,
# bcftools as -r, freebayes as a BED target file; the truth is cut to it).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
rounds=${ROUNDS:-1}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 2 8}" | grep . | sort -n -u | paste -sd' ')
region=${REGION:-}
korvinta=${1:-$root/build}
[ -d "$korvinta" ] && korvinta=$korvinta/src/korvinta
[ -x "$korvinta" ] || { echo "rozazazedu.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in bcftools tabix bgzip freebayes python3; do
  command -v "$tool" > /dev/null || { echo "rozazazedu.sh: $tool needed" >&2; exit 1; }
done
compare=$shared/compare_vcf.py
[ -s "$compare" ] || { echo "rozazazedu.sh: $compare missing" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
make_deep_input "$shared" "$scratch"
deep=$scratch/deep
reference=$deep/ref.fa
work=$(mktemp -d "$scratch/rozazazedu-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

input=${DEDUP:-$scratch/rzb/dedup.bam}
[ -s "$input" ] || mark_duplicates "$reference" "$deep/sample.bam" "$input"
[ -s "$input.bai" ] || { echo "rozazazedu.sh: $input.bai missing" >&2; exit 1; }

# The spans benchmarked, and the regions a tool is given: none for the
# whole reference.
bench_spans rozazazedu.sh "$region"
ours_region=()
bcftools_region=()
freebayes_region=()
if [ -n "$region" ]; then
  ours_region=(--interval "$span_list")
  bcftools_region=(-r "$span_list")
  freebayes_region=(-t "$work/spans.bed")
fi
export bcftools_region_text="${bcftools_region[*]:-}" freebayes_region_text="${freebayes_region[*]:-}"

# peer_chunk CALLER INDEX REGIONS: one chunk into $work/CALLER.INDEX.vcf.gz.
peer_chunk() {
  set -eo pipefail
  local out=$work/$1.$2.vcf.gz
  if [ "$1" = bcftools ]; then
    bcftools mpileup -f "$reference" -a AD,DP -r "$3" "$input" 2> /dev/null |
      bcftools call -mv -Oz -o "$out" 2> /dev/null
  else
    tr ',' '\n' <<< "$3" | awk -F'[:-]' '{ printf "%s\t%d\t%d\n", $1, $2 - 1, $3 }' > "$work/$1.$2.bed"
    freebayes -f "$reference" -t "$work/$1.$2.bed" "$input" 2> /dev/null | bgzip > "$out"
  fi
}

# peer CALLER CHUNKS: the caller as one process (CHUNKS 1) or as CHUNKS
# parallel region chunks, into $work/CALLER.vcf.gz with its index.
peer() {
  set -eo pipefail
  local caller=$1 chunks=$2 out=$work/$1.vcf.gz
  if [ "$chunks" = 1 ]; then
    if [ "$caller" = bcftools ]; then
      # shellcheck disable=SC2086
      bcftools mpileup -f "$reference" -a AD,DP $bcftools_region_text "$input" 2> /dev/null |
        bcftools call -mv -Oz -o "$out" 2> /dev/null
    else
      # shellcheck disable=SC2086
      freebayes -f "$reference" $freebayes_region_text "$input" 2> /dev/null | bgzip > "$out"
    fi
  else
    awk -v c="$caller" '{ print c, NR - 1, $0 }' "$work/chunks.$chunks" |
      xargs -P "$chunks" -L 1 bash -c 'set -o pipefail; peer_chunk "$@"' _
    local parts=() i
    for ((i = 0; i < $(wc -l < "$work/chunks.$chunks"); ++i)); do parts+=("$work/$caller.$i.vcf.gz"); done
    bcftools concat -Oz -o "$out" "${parts[@]}" 2> /dev/null
  fi
  tabix -f -p vcf "$out"
}
export -f peer peer_chunk
export work input reference

timer_names="pairhmm assemble_region calc_region active calc_inactive"

# The truth, normalised once; then score FILE: SNP and indel precision,
# recall and F1 of the calls at FILE.
normalise_calls "$deep/truth.vcf.gz" "$work/truth.norm.vcf"
score() {
  normalise_calls "$1" "$work/calls.norm.vcf"
  python3 "$compare" "$work/truth.norm.vcf" "$work/calls.norm.vcf" |
    awk -F'|' '{ gsub(/ /, ""); v[$3] = $9 " " $10 " " $11 } END { print v["SNP"], v["INDEL"] }'
}

smallest=${threads_list%% *}
largest=$(awk '{ print $NF }' <<< "$threads_list")
configs=()
for threads in $threads_list; do
  for mode in vcf gvcf; do
    for pieces in default 100000/1000; do configs+=("ours $mode $threads $pieces"); done
  done
  if [ "$threads" = "$smallest" ]; then configs+=("bcftools vcf 1 one" "freebayes vcf 1 one"); fi
  if [ "$threads" = "$largest" ] && [ "$largest" -gt 1 ]; then
    configs+=("bcftools vcf $largest chunks" "freebayes vcf $largest chunks")
  fi
done

echo "input: $input ($(du -h "$input" | cut -f1)); ours: $korvinta; $(wc -l < "$work/spans") span(s), $bases bases${region:+ (REGION $region)};" \
  "rounds: $rounds; threads: $threads_list"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A best=()
for round in $(seq "$rounds"); do
  for config in "${configs[@]}"; do
    read -r caller mode threads pieces <<< "$config"
    k=$(key "$config")
    if [ "$caller" = ours ]; then
      args=()
      [ "$pieces" = default ] || args+=(--shard_param "$pieces")
      args+=(--algo Rozazazedu)
      out=$work/$k.vcf.gz
      [ "$mode" = vcf ] || { args+=(--emit_mode gvcf); out=$work/$k.g.vcf.gz; }
      result=$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" --progress 0 "${ours_region[@]}" \
        "${args[@]}" "$out")
      keep_timers "$work/$k.timers"
      echo "$out" > "$work/$k.out"
    else
      [ "$pieces" = one ] || span_chunks "$threads" > "$work/chunks.$threads"
      result=$(measure bash -c 'peer "$@"' _ "$caller" "$([ "$pieces" = one ] && echo 1 || echo "$threads")")
      cp "$work/$caller.vcf.gz" "$work/$k.vcf.gz"
      echo "$work/$k.vcf.gz" > "$work/$k.out"
    fi
    best[$config]=$(faster "${best[$config]:-}" "$result")
    echo "round $round: $config: $result (wall s, CPU s, MB); load $(cut -d' ' -f1 /proc/loadavg)" >&2
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The peer run set against ours at THREADS.
peer_for() { if [ "$2" = "$largest" ] && [ "$largest" -gt 1 ]; then echo "$1 vcf $largest chunks"; else echo "$1 vcf 1 one"; fi; }

echo
echo "Runs (fastest round; wall and CPU in seconds, peak memory in MB; x: peer / ours, above 1 ours is faster)"
printf "%-9s %-5s %7s %-12s %8s %8s %6s | %-14s %7s %7s | %-14s %7s %7s\n" caller mode threads pieces wall cpu MB \
  "bcftools run" wall_x cpu_x "freebayes run" wall_x cpu_x
for config in "${configs[@]}"; do
  read -r caller mode threads pieces <<< "$config"
  read -r w c m <<< "${best[$config]}"
  if [ "$caller" = ours ]; then
    bc=$(peer_for bcftools "$threads"); fb=$(peer_for freebayes "$threads")
    read -r bw bcc _ <<< "${best[$bc]}"; read -r fw fc _ <<< "${best[$fb]}"
    printf "%-9s %-5s %7s %-12s %8s %8s %6s | %-14s %7s %7s | %-14s %7s %7s\n" "$caller" "$mode" "$threads" \
      "$pieces" "$w" "$c" "$m" "${bc#bcftools vcf }" "$(ratio "$w" "$bw")" "$(ratio "$c" "$bcc")" \
      "${fb#freebayes vcf }" "$(ratio "$w" "$fw")" "$(ratio "$c" "$fc")"
  else
    printf "%-9s %-5s %7s %-12s %8s %8s %6s |\n" "$caller" "$mode" "$threads" "$pieces" "$w" "$c" "$m"
  fi
done

echo
echo "Accuracy against the deep truth inside highconf.bed (precision recall F1)"
printf "%-9s %-5s %7s %-12s | %-22s | %-22s\n" caller mode threads pieces "SNP" "indel"
declare -A f1=()
for config in "${configs[@]}"; do
  read -r caller mode threads pieces <<< "$config"
  read -r sp sr sf ip ir inf <<< "$(score "$(cat "$work/$(key "$config").out")")"
  f1[$config]="$sf $inf"
  printf "%-9s %-5s %7s %-12s | %6s %6s %8s | %6s %6s %8s\n" "$caller" "$mode" "$threads" "$pieces" \
    "$sp" "$sr" "$sf" "$ip" "$ir" "$inf"
done

echo
echo "Our timers: CPU seconds (user + system, over the threads) and share of the run's CPU time"
printf "%-5s %7s %-12s" mode threads pieces
for name in $timer_names; do printf " %15s" "$name"; done
printf "\n"
for config in "${configs[@]}"; do
  read -r caller mode threads pieces <<< "$config"
  [ "$caller" = ours ] || continue
  read -r _ c _ <<< "${best[$config]}"
  printf "%-5s %7s %-12s" "$mode" "$threads" "$pieces"
  timers_of "$work/$(key "$config").timers" "$c"
done

echo
echo "Targets"
bc_one=${best["bcftools vcf 1 one"]%% *}
for mode in vcf gvcf; do
  if [[ " $threads_list " = *" 8 "* ]]; then
    w=${best["ours $mode 8 100000/1000"]%% *}
    echo "  $mode, 8 threads, 100 kb pieces: wall $w s <= one bcftools process $bc_one s: $(verdict "$(le "$w" "$bc_one")")"
  else
    echo "  $mode, 8 threads, 100 kb pieces against one bcftools process: n/a (no 8 in THREADS)"
  fi
done
behind=""
for config in "${configs[@]}"; do
  read -r caller mode threads pieces <<< "$config"
  [ "$caller" = ours ] || continue
  w=${best[$config]%% *}; fw=${best[$(peer_for freebayes "$threads")]%% *}
  [ "$(le "$fw" "$w")" = 0 ] || behind="$behind [$mode $threads $pieces: $w s, freebayes $fw s]"
done
echo "  ahead of freebayes at every thread count: $(verdict "$([ -z "$behind" ] && echo 1 || echo 0)")$behind"
for mode in vcf gvcf; do
  for pieces in default 100000/1000; do
    if [[ " $threads_list " = *" 1 "* && " $threads_list " = *" 8 "* ]]; then
      one=${best["ours $mode 1 $pieces"]%% *}; eight=${best["ours $mode 8 $pieces"]%% *}
      x=$(ratio "$eight" "$one")
      echo "  $mode, $pieces pieces: 8 threads ${x}x one thread (>= 5): $(verdict "$(le 5 "$x")")"
    fi
  done
done
peak=0
for config in "${configs[@]}"; do
  [ "${config%% *}" = ours ] || continue
  m=$(awk '{ print $3 }' <<< "${best[$config]}")
  [ "$m" -le "$peak" ] || peak=$m
done
echo "  peak memory of ours $peak MB (<= 2048): $(verdict "$(le "$peak" 2048)")"
read -r bsf bif <<< "${f1["bcftools vcf 1 one"]}"
for config in "${configs[@]}"; do
  read -r caller mode threads pieces <<< "$config"
  [ "$caller" = ours ] && [ "$threads" = "$largest" ] || continue
  read -r sf inf <<< "${f1[$config]}"
  echo "  $mode, $threads threads, $pieces pieces: F1 SNP $sf, indel $inf against bcftools' $bsf, $bif:" \
    "$(verdict "$(awk -v a="$sf" -v b="$inf" -v c="$bsf" -v d="$bif" 'BEGIN { print (a >= c && b >= d) ? 1 : 0 }')")"
done
