#!/usr/bin/env bash
# The joint genotyper on 51 gVCFs: 17 renamed copies of each of the three
# shared samples' gVCFs (sample1, normal1, tumor1), beside bcftools merge:
#
#   ours:  korvinta -r REF -t N [--shard_param 100000/1000] --algo RIDOrorid
#            -v COPY1.g.vcf.gz ... -v COPY51.g.vcf.gz out.vcf.gz    (N in 1 2 8)
#   peers: bcftools merge -g REF --threads N -Oz -o out.vcf.gz (the same 51 gVCFs;
#            it only merges, it does not genotype: a lower bound)
#          bcftools merge -m all --threads N -Oz -o out.vcf.gz (the 51 single-
#            sample VCFs of our caller's VCF mode, renamed alike)
#          each timed with its index (tabix), as ours writes one.
#
#   bench/ridororid.sh [BUILD_DIR | KORVINTA_BINARY]
#
# The inputs are made once in SCRATCH (default /work/scratch/ridororid-bench)
# as a user's pipeline makes them: ZuvirAdadodevu and Dedup on sample.bam,
# normal.bam and tumor.bam of the shared data, then Rozazazedu in gVCF and
# in VCF mode; the copies are renamed with bcftools reheader -s and indexed
# with tabix. Delete SCRATCH/done to make them again.
#
# Rounds go over the thread counts in ascending order; at each, ours runs
# with the default pieces and with pieces of 100000 bases, then the two
# merges; each run's fastest round counts. Prints wall and CPU (user +
# system) seconds, peak memory, input data lines per second, peer / ours
# for wall and CPU time (above 1: ours is faster), the speed-up over one
# thread, and the targets: ahead of bcftools merge -g at every thread count
# (at 8 threads with 100 kb pieces, else with the default pieces); 8
# threads at least 5x faster than one; peak memory at most 1 GB.
#
# ROUNDS (default 3; a round takes about 80 s) rounds; THREADS (default "1 2 8") thread counts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
data=${SCRATCH:-/work/scratch/ridororid-bench}
rounds=${ROUNDS:-3}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 2 8}" | grep . | sort -n -u | paste -sd' ')
korvinta=${1:-$root/build}
[ -d "$korvinta" ] && korvinta=$korvinta/src/korvinta
[ -x "$korvinta" ] || { echo "ridororid.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in bcftools tabix; do
  command -v "$tool" > /dev/null || { echo "ridororid.sh: $tool needed" >&2; exit 1; }
done
reference=$shared/ref.fa
[ -s "$reference" ] || { echo "ridororid.sh: $reference missing" >&2; exit 1; }
source "$(dirname "$0")/timing.sh"

samples=("sample.bam sample1" "normal.bam normal1" "tumor.bam tumor1")
copies=17
if ! [ -e "$data/done" ]; then
  echo "making the inputs in $data (a few minutes)" >&2
  mkdir -p "$data/copies"
  : > "$data/gvcfs.txt"
  : > "$data/vcfs.txt"
  for entry in "${samples[@]}"; do
    read -r bam name <<< "$entry"
    driver=(-r "$reference" -t 8 --progress 0)
    "$korvinta" "${driver[@]}" -i "$shared/$bam" --algo ZuvirAdadodevu "$data/$name.score" 2> /dev/null
    "$korvinta" "${driver[@]}" -i "$shared/$bam" --algo Dedup --score_info "$data/$name.score" "$data/$name.bam" \
      2> /dev/null
    "$korvinta" "${driver[@]}" -i "$data/$name.bam" --algo Rozazazedu --emit_mode gvcf "$data/$name.g.vcf.gz" \
      2> /dev/null
    "$korvinta" "${driver[@]}" -i "$data/$name.bam" --algo Rozazazedu "$data/$name.vcf.gz" 2> /dev/null
  done
  for ((k = 0; k < copies; ++k)); do
    for entry in "${samples[@]}"; do
      read -r _ name <<< "$entry"
      copy=${name}_$k
      echo "$copy" > "$data/copies/$copy.txt"
      bcftools reheader -s "$data/copies/$copy.txt" -o "$data/copies/$copy.g.vcf.gz" "$data/$name.g.vcf.gz"
      bcftools reheader -s "$data/copies/$copy.txt" -o "$data/copies/$copy.vcf.gz" "$data/$name.vcf.gz"
      tabix -f -p vcf "$data/copies/$copy.g.vcf.gz"
      tabix -f -p vcf "$data/copies/$copy.vcf.gz"
      echo "$data/copies/$copy.g.vcf.gz" >> "$data/gvcfs.txt"
      echo "$data/copies/$copy.vcf.gz" >> "$data/vcfs.txt"
    done
  done
  touch "$data/done"
fi
mapfile -t gvcfs < "$data/gvcfs.txt"
mapfile -t vcfs < "$data/vcfs.txt"
[ "${#gvcfs[@]}" = $((3 * copies)) ] && [ "${#vcfs[@]}" = $((3 * copies)) ] ||
  { echo "ridororid.sh: $data is incomplete; delete $data/done" >&2; exit 1; }
# Data lines read by a run: the 17 copies of each original's.
data_lines() {
  local total=0 entry name
  for entry in "${samples[@]}"; do
    read -r _ name <<< "$entry"
    total=$(( total + copies * $(bcftools view -H "$data/$name.$1" | wc -l) ))
  done
  echo "$total"
}
gvcf_lines=$(data_lines g.vcf.gz)
vcf_lines=$(data_lines vcf.gz)

work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

ours_inputs=()
for g in "${gvcfs[@]}"; do ours_inputs+=(-v "$g"); done
# peer_merge OUTPUT THREADS OPTION... -- FILE...: bcftools merge, then the index.
peer_merge() {
  local out=$1 threads=$2
  shift 2
  bcftools merge --threads "$threads" -Oz -o "$out" "$@" && tabix -f -p vcf "$out"
}
export -f peer_merge

configs=()
for threads in $threads_list; do
  configs+=("ours $threads default" "ours $threads 100000/1000" "merge-g $threads -" "merge-all $threads -")
done

echo "inputs: ${#gvcfs[@]} gVCFs ($gvcf_lines data lines, $(du -ch "${gvcfs[@]}" | tail -1 | cut -f1))," \
  "${#vcfs[@]} VCFs ($vcf_lines data lines) in $data; ours: $korvinta"
echo "rounds: $rounds; threads: $threads_list; $(nproc) CPUs"
echo "uptime at start: $(uptime)"
declare -A best=()
for round in $(seq "$rounds"); do
  for config in "${configs[@]}"; do
    read -r run threads pieces <<< "$config"
    case $run in
      ours)
        args=(-r "$reference" -t "$threads" --progress 0)
        [ "$pieces" = default ] || args+=(--shard_param "$pieces")
        result=$(measure "$korvinta" "${args[@]}" --algo RIDOrorid "${ours_inputs[@]}" "$work/ours.vcf.gz") ;;
      merge-g)
        result=$(measure bash -c 'peer_merge "$@"' _ "$work/merge-g.vcf.gz" "$threads" -g "$reference" "${gvcfs[@]}") ;;
      merge-all)
        result=$(measure bash -c 'peer_merge "$@"' _ "$work/merge-all.vcf.gz" "$threads" -m all "${vcfs[@]}") ;;
    esac
    best[$config]=$(faster "${best[$config]:-}" "$result")
    echo "round $round: $config: $result (wall s, CPU s, MB); load $(cut -d' ' -f1 /proc/loadavg)" >&2
  done
done
echo "uptime at end: $(uptime)"

lines_of() { if [ "$1" = merge-all ]; then echo "$vcf_lines"; else echo "$gvcf_lines"; fi; }
per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0) ? n / s : 0 }'; }
smallest=${threads_list%% *}

echo
echo "Runs (fastest round; wall and CPU in seconds, peak memory in MB; x: peer / ours, above 1 ours is faster;"
echo "speed-up: wall at $smallest thread(s) / wall here, same run and pieces)"
echo "(-g: against bcftools merge -g, all: against bcftools merge -m all, at the same thread count)"
printf "%-9s %7s %-12s %8s %8s %6s %10s | %8s %8s | %8s %8s | %8s\n" run threads pieces wall cpu MB lines/s \
  "-g wall" "-g cpu" "all wall" "all cpu" speed-up
for config in "${configs[@]}"; do
  read -r run threads pieces <<< "$config"
  read -r w c m <<< "${best[$config]}"
  read -r w1 _ _ <<< "${best["$run $smallest $pieces"]}"
  line=$(printf "%-9s %7s %-12s %8s %8s %6s %10s" "$run" "$threads" "$pieces" "$w" "$c" "$m" \
    "$(per_second "$(lines_of "$run")" "$w")")
  if [ "$run" = ours ]; then
    read -r gw gc _ <<< "${best["merge-g $threads -"]}"
    read -r aw ac _ <<< "${best["merge-all $threads -"]}"
    line+=$(printf " | %7sx %7sx | %7sx %7sx" "$(ratio "$w" "$gw")" "$(ratio "$c" "$gc")" "$(ratio "$w" "$aw")" \
      "$(ratio "$c" "$ac")")
  else
    line+=$(printf " | %8s %8s | %8s %8s" "" "" "" "")
  fi
  echo "$line $(printf "| %7sx" "$(ratio "$w" "$w1")")"
done

# verdict CONDITION-TRUE: "met" or "MISSED".
verdict() { if [ "$1" = 1 ]; then echo met; else echo MISSED; fi; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? 1 : 0 }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }
echo
echo "Targets"
for threads in $threads_list; do
  pieces=default
  [ "$threads" != 8 ] || pieces=100000/1000
  w=${best["ours $threads $pieces"]%% *}
  gw=${best["merge-g $threads -"]%% *}
  echo "  ahead of bcftools merge -g at $threads thread(s), $pieces pieces: wall $w s < $gw s:" \
    "$(verdict "$(lt "$w" "$gw")")"
done
for pieces in default 100000/1000; do
  if [[ " $threads_list " = *" 1 "* && " $threads_list " = *" 8 "* ]]; then
    x=$(ratio "${best["ours 8 $pieces"]%% *}" "${best["ours 1 $pieces"]%% *}")
    echo "  $pieces pieces: 8 threads ${x}x one thread (>= 5): $(verdict "$(le 5 "$x")")"
  else
    echo "  $pieces pieces: 8 threads against one: n/a (THREADS lacks 1 or 8)"
  fi
done
peak=0
for config in "${configs[@]}"; do
  [ "${config%% *}" = ours ] || continue
  m=$(awk '{ print $3 }' <<< "${best[$config]}")
  [ "$m" -le "$peak" ] || peak=$m
done
echo "  peak memory of ours $peak MB (<= 1024): $(verdict "$(le "$peak" 1024)")"
