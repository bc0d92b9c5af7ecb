#!/usr/bin/env bash
# Walking a BAM through the read cache as a Walker does (read_cache_bench:
# every contig in windows of STEP bases, advance then getReads, then the
# unplaced reads in batches) beside samtools view -c on the same file in the
# same run; and two inputs (the file twice, merged by the cache) beside
# samtools merge -u | samtools view -c.
#
#   bench/read_cache.sh INPUT.bam [BUILD_DIR]
#
# The cache needs a coordinate-sorted input with a .bai whose header declares
# every read group its reads carry. An input that is not (such as a
# samtools cat of several BAMs) is first sorted into WORK (default: a
# temporary directory, removed at the end) with an "@RG" line added for each
# undeclared group. Single-threaded on both sides. Each figure is the best of
# REPEAT runs (default 3); STEP defaults to 1000. ratio = samtools time / our
# time (above 1: ours is faster). "allocs" counts the heap allocations of our
# code during the walk: the views' pool and buffers grow while the first
# windows fill, then stay; "after 10%" counts those made after the first
# tenth of the reads (the steady state).
set -euo pipefail

input=${1:?usage: bench/read_cache.sh INPUT.bam [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build}
ours=$build/bench/read_cache_bench
step=${STEP:-1000}
[ -x "$ours" ] || { echo "read_cache.sh: $ours missing; build first" >&2; exit 1; }
command -v samtools >/dev/null || { echo "read_cache.sh: samtools missing" >&2; exit 1; }

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

bam=$input
if ! samtools view -H "$input" | grep -q '^@HD.*SO:coordinate' || ! [ -e "$input.bai" ]; then
  bam=$work/sorted.bam
  if ! [ -e "$bam.bai" ]; then
    echo "preparing a sorted, indexed copy of $input in $work" >&2
    samtools view -H "$input" | grep -v '^@PG' > "$work/header.sam"
    samtools view "$input" | grep -o 'RG:Z:[^[:space:]]*' | cut -c6- | sort -u |
      while read -r id; do
        grep -q "^@RG	ID:$id	" "$work/header.sam" || printf '@RG\tID:%s\tSM:%s\n' "$id" "$id"
      done > "$work/added.sam"
    cat "$work/header.sam" "$work/added.sam" > "$work/full.sam"
    samtools reheader "$work/full.sam" "$input" | samtools sort -@2 -o "$bam" -
    samtools index "$bam"
  fi
fi

source "$(dirname "$0")/timing.sh"
merge_count() { samtools merge -u -c -p -o - "$bam" "$bam" | samtools view -c -; }

peer_count=$(samtools view -c "$bam")
printf 'input %s: %d bytes, %d records, windows of %d bases\n' "$bam" "$(stat -L -c %s "$bam")" "$peer_count" "$step"
printf '%7s %10s %10s %12s %7s %13s %9s %10s\n' inputs reads "ours s" "samtools s" ratio "ours Mread/s" allocs "after 10%"
for inputs in 1 2; do
  files=()
  for _ in $(seq "$inputs"); do files+=("$bam"); done
  read -r our_count _ allocs steady < <("$ours" "$step" "${files[@]}")
  [ "$our_count" = $(( peer_count * inputs )) ] ||
    { echo "read_cache.sh: read counts differ: ours $our_count, samtools $(( peer_count * inputs ))" >&2; exit 1; }
  mine=$(best_ns "$ours" "$step" "${files[@]}")
  if [ "$inputs" = 1 ]; then
    peer=$(best_ns samtools view -c "$bam")
  else
    peer=$(best_ns merge_count)
  fi
  printf '%7d %10d %10s %12s %7s %13s %9d %10d\n' "$inputs" "$our_count" "$(seconds "$mine")" "$(seconds "$peer")" \
    "$(ratio "$mine" "$peer")" \
    "$(awk -v n="$our_count" -v ns="$mine" 'BEGIN { printf "%.2f", n / 1e6 / (ns / 1e9) }')" "$allocs" "$steady"
done
