#!/usr/bin/env bash
# Reading every record of a BAM: ours (bam_read_bench over BAMHandle, which
# inflates, checks and decodes each record into a reused BamRecord) beside
# samtools view -c on the same file in the same run, at 1, 2 and 8 threads.
#
#   bench/bam_read.sh INPUT.bam [BUILD_DIR]
#
# THREADS is samtools' -@ (threads added to the main one); ours gets a pool
# of as many threads inflating blocks ahead of its reading thread. Each
# figure is the best of REPEAT runs (default 3). ratio = samtools time / our
# time (above 1: ours is faster). A large input can be made with
# ../shared/data/make-data.sh or by samtools cat of the shared BAMs; keep it
# out of the repository.
set -euo pipefail

input=${1:?usage: bench/bam_read.sh INPUT.bam [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build}
ours=$build/bench/bam_read_bench
[ -x "$ours" ] || { echo "bam_read.sh: $ours missing; build first" >&2; exit 1; }
command -v samtools >/dev/null || { echo "bam_read.sh: samtools missing" >&2; exit 1; }

source "$(dirname "$0")/timing.sh"

peer_count=$(samtools view -c "$input")
our_count=$("$ours" "$input" 0 | cut -d' ' -f1)
[ "$peer_count" = "$our_count" ] || { echo "bam_read.sh: record counts differ: ours $our_count, samtools $peer_count" >&2; exit 1; }

printf 'input %s: %d bytes, %d records\n' "$input" "$(stat -L -c %s "$input")" "$peer_count"
printf '%7s %10s %12s %7s %14s\n' threads "ours s" "samtools s" ratio "ours Mrec/s"
for threads in 1 2 8; do
  peer=$(best_ns samtools view -c -@"$threads" "$input")
  mine=$(best_ns "$ours" "$input" "$threads")
  printf '%7d %10s %12s %7s %14s\n' "$threads" "$(seconds "$mine")" "$(seconds "$peer")" "$(ratio "$mine" "$peer")" \
    "$(awk -v n="$peer_count" -v ns="$mine" 'BEGIN { printf "%.1f", n / 1e6 / (ns / 1e9) }')"
done
