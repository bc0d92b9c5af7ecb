#!/usr/bin/env bash
# Counting a base-quality recalibration table beside the plain copy of the
# same reads, at 1, 2 and 8 threads, in the same run:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param P] --algo DeduZoz -k KNOWN recal.table
#   copy:  korvinta -r REF -i IN -t N [--shard_param P] --algo ReadWriter out.bam
#
#   bench/deduzoz.sh [INPUT.bam REF.fa KNOWN.vcf.gz]
#
# No packaged tool counts these tables, so our own ReadWriter over the same
# input is the yardstick: both decode every read, the copy then compresses
# and writes, the count walks every base against the reference. Each thread
# count runs with the default piece length, as a user runs it, and with
# pieces of 100000 bases; the two programs alternate within a row. The
# default input is the deep BAM of deep_input.sh (1 Mb at about 300x, two
# read groups, made once in $SCRATCH/deep, default /work/scratch) with its
# own known sites.
# Prints wall and CPU (user + system) seconds, peak memory (MB) and reads
# per second of each, the ratios count / copy of wall and CPU, and the
# memory limit of the count: 100 MB plus 10 MB for each counting set and
# read group, one set being the algorithm's and one each engine's, i.e.
# 100 + (1 + threads) x read groups x 10 MB. Targets at 8 threads: wall_x
# at most 2 and peak memory within the limit (the last lines say).
# MEASURE_REPEAT=N keeps the fastest of N runs of each (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
[ -x "$korvinta" ] || { echo "deduzoz.sh: $korvinta missing; build first" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
recal_bench_inputs deduzoz.sh "$shared" "$scratch" "$@"
work=$(mktemp -d "$scratch/deduzoz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

reads=$(samtools idxstats "$input" | awk '{ n += $3 + $4 } END { print n }')
groups=$(samtools view -H "$input" | grep -c '^@RG' || true)
[ "$groups" -gt 0 ] || groups=1
per_second() { awk -v n="$reads" -v w="$1" 'BEGIN { printf "%.0f", (w > 0 ? n / w : 0) }'; }

echo "input: $input ($(du -h "$input" | cut -f1), $reads reads, $groups read groups)"
printf "%-7s %-12s %8s %8s %6s %9s | %8s %8s %6s %9s | %6s %6s %8s\n" threads pieces dz_wall dz_cpu dz_MB \
  dz_reads/s rw_wall rw_cpu rw_MB rw_reads/s wall_x cpu_x MB_limit
verdict=()
for threads in 1 2 8; do
  limit=$(( 100 + (1 + threads) * groups * 10 ))
  for pieces in default 100000/1000; do
    shard=()
    [ "$pieces" = default ] || shard=(--shard_param "$pieces")
    read -r cw cc cm <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo ReadWriter "$work/copy.bam")"
    read -r dw dc dm <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo DeduZoz -k "$known" "$work/recal.table")"
    # measure ends only its own subshell on a failure: stop here with its message.
    [ -n "$cw" ] && [ -n "$dw" ] || exit 1
    wall_x=$(relative "$dw" "$cw")
    printf "%-7s %-12s %8s %8s %6s %9s | %8s %8s %6s %9s | %6s %6s %8s\n" "$threads" "$pieces" "$dw" "$dc" "$dm" \
      "$(per_second "$dw")" "$cw" "$cc" "$cm" "$(per_second "$cw")" "$wall_x" "$(relative "$dc" "$cc")" "$limit"
    if [ "$threads" = 8 ]; then
      verdict+=("8 threads, $pieces: wall $wall_x x ReadWriter (target <= 2): $(awk -v x="$wall_x" \
        'BEGIN { print (x <= 2 ? "met" : "MISSED") }'); peak $dm MB (limit $limit): $( [ "$dm" -le "$limit" ] \
        && echo met || echo MISSED)")
    fi
  done
done
printf '%s\n' "${verdict[@]}"
