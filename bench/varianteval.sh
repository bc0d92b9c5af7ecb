#!/usr/bin/env bash
# The evaluation of a call set against a dbSNP-like comparison set, beside
# bcftools stats of the same two files:
#
#   ours:  korvinta -r REF -t N --algo VariantEvaluator --eval calls.vcf.gz
#            -d comp.vcf.gz report.txt                              (N in 1 2 8)
#   peer:  bcftools stats calls.vcf.gz comp.vcf.gz > stats.txt
#
#   bench/varianteval.sh [BUILD_DIR | KORVINTA_BINARY]
#
# The inputs are synthetic (bench/make_varianteval_inputs.py, seed 76): a
# 100 Mb reference of three contigs, 500,000 calls of one sample and a
# sites-only comparison VCF of 2,000,000 records, 85% of the calls at its
# sites. They are made once in SCRATCH (default
# /work/scratch/varianteval-bench), compressed with bgzip and indexed with
# tabix; delete SCRATCH/done to make them again. CALLS and SITES change
# their sizes.
#
# Rounds interleave the runs: bcftools, then ours at each thread count;
# each run's fastest round counts. Prints wall and CPU seconds, peak memory,
# ours / bcftools for wall time (below 1: ours is faster) and the targets:
# at 8 threads at most 0.5x bcftools' wall, at one thread at most 1.5x.
#
# ROUNDS (default 3) rounds; THREADS (default "1 2 8") thread counts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
data=${SCRATCH:-/work/scratch/varianteval-bench}
rounds=${ROUNDS:-3}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 2 8}" | grep . | sort -n -u | paste -sd' ')
calls=${CALLS:-500000}
sites=${SITES:-2000000}
korvinta=${1:-$root/build}
[ -d "$korvinta" ] && korvinta=$korvinta/src/korvinta
[ -x "$korvinta" ] || { echo "varianteval.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in bcftools bgzip tabix python3; do
  command -v "$tool" > /dev/null || { echo "varianteval.sh: $tool needed" >&2; exit 1; }
done
source "$(dirname "$0")/timing.sh"

if ! [ -e "$data/done" ] || [ "$(cat "$data/done")" != "$calls $sites" ]; then
  echo "making the inputs in $data (about a minute)" >&2
  rm -f "$data/done"
  python3 "$root/bench/make_varianteval_inputs.py" "$data" "$calls" "$sites"
  for name in calls comp; do
    bgzip -f -@ 4 "$data/$name.vcf"
    tabix -f -p vcf "$data/$name.vcf.gz"
  done
  echo "$calls $sites" > "$data/done"
fi
reference=$data/ref.fa
work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

configs=("bcftools 1")
for threads in $threads_list; do configs+=("ours $threads"); done

echo "inputs: $calls calls, $sites comparison records (synthetic, seed 76) in $data; ours: $korvinta"
echo "rounds: $rounds; threads: $threads_list; $(nproc) CPUs"
echo "uptime at start: $(uptime)"
declare -A best=()
for round in $(seq "$rounds"); do
  for config in "${configs[@]}"; do
    read -r run threads <<< "$config"
    case $run in
      bcftools)
        result=$(measure bash -c 'bcftools stats "$1" "$2" > "$3"' _ "$data/calls.vcf.gz" "$data/comp.vcf.gz" \
          "$work/stats.txt") ;;
      ours)
        result=$(measure "$korvinta" -r "$reference" -t "$threads" --progress 0 --algo VariantEvaluator \
          --eval "$data/calls.vcf.gz" -d "$data/comp.vcf.gz" "$work/report.txt") ;;
    esac
    best[$config]=$(faster "${best[$config]:-}" "$result")
    echo "round $round: $config: $result (wall s, CPU s, MB); load $(cut -d' ' -f1 /proc/loadavg)" >&2
  done
done
echo "uptime at end: $(uptime)"

read -r peer_wall _ _ <<< "${best["bcftools 1"]}"
echo
echo "Runs (fastest round; wall and CPU in seconds, peak memory in MB; ours / bcftools wall, below 1 ours is faster)"
printf "%-9s %7s %8s %8s %6s %10s\n" run threads wall cpu MB "/bcftools"
for config in "${configs[@]}"; do
  read -r run threads <<< "$config"
  read -r w c m <<< "${best[$config]}"
  printf "%-9s %7s %8s %8s %6s %9sx\n" "$run" "$threads" "$w" "$c" "$m" "$(relative "$w" "$peer_wall")"
done

verdict() { if [ "$1" = 1 ]; then echo met; else echo MISSED; fi; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }
echo
echo "Targets"
for target in "8 0.5" "1 1.5"; do
  read -r threads limit <<< "$target"
  if [ -z "${best["ours $threads"]:-}" ]; then
    echo "  $threads thread(s): n/a (THREADS lacks $threads)"
    continue
  fi
  x=$(relative "${best["ours $threads"]%% *}" "$peer_wall")
  echo "  $threads thread(s): ${x}x bcftools' wall (<= $limit): $(verdict "$(le "$x" "$limit")")"
done
