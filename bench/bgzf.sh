#!/usr/bin/env bash
# BGZF compression and decompression speed: ours (bgzf_bench over BGZFHandle)
# beside bgzip on the same input in the same run, at 1, 2 and 8 threads.
#
#   bench/bgzf.sh INPUT [BUILD_DIR]
#
# INPUT is an uncompressed file, e.g. the decompressed BAM of a larger data
# set (bgzip -dc big.bam > big.raw). Each figure is the best of REPEAT runs
# (default 3) to damp the noise of a shared machine. MB/s counts uncompressed
# bytes; ratio = ours / bgzip (above 1: ours is faster). Scratch files go to
# SCRATCH (default: a temporary folder), never into the repository.
set -euo pipefail

input=${1:?usage: bench/bgzf.sh INPUT [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build}
ours=$build/bench/bgzf_bench
[ -x "$ours" ] || { echo "bgzf.sh: $ours missing; build first" >&2; exit 1; }
command -v bgzip >/dev/null || { echo "bgzf.sh: bgzip missing" >&2; exit 1; }

scratch=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/bgzf-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
bytes=$(stat -c %s "$input")

source "$(dirname "$0")/timing.sh"
mbps() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'; }

peer_compress() { bgzip -@"$1" -l 6 -c "$input" > "$scratch/peer.gz"; }
peer_decompress() { bgzip -@"$1" -dc "$scratch/peer.gz" > /dev/null; }
ours_compress() { "$ours" compress "$input" "$scratch/ours.gz" "$1" "${2:-6}"; }
ours_decompress() { "$ours" decompress "$scratch/peer.gz" /dev/null "$1"; }

printf 'input %s: %d bytes\n' "$input" "$bytes"
printf '%-10s %7s %12s %12s %7s\n' job threads "ours MB/s" "bgzip MB/s" ratio
for threads in 1 2 8; do
  peer=$(best_ns peer_compress "$threads")
  mine=$(best_ns ours_compress "$threads")
  printf '%-10s %7d %12s %12s %7s\n' compress "$threads" "$(mbps "$mine")" "$(mbps "$peer")" "$(ratio "$mine" "$peer")"
  peer=$(best_ns peer_decompress "$threads")
  mine=$(best_ns ours_decompress "$threads")
  printf '%-10s %7d %12s %12s %7s\n' decompress "$threads" "$(mbps "$mine")" "$(mbps "$peer")" "$(ratio "$mine" "$peer")"
done

# Our output must be standard BGZF that the peer reads back unchanged.
bgzip -dc "$scratch/ours.gz" | cmp -s - "$input" || { echo "bgzf.sh: bgzip -dc of our output differs from the input" >&2; exit 1; }
printf 'compressed size at level 6: ours %d, bgzip %d bytes\n' "$(stat -c %s "$scratch/ours.gz")" "$(stat -c %s "$scratch/peer.gz")"

# bgzip's level 6 compresses harder than libdeflate's level 6; our level 7
# gives the same size as bgzip -l 6, so compare at equal output too.
for threads in 1 8; do
  peer=$(best_ns peer_compress "$threads")
  mine=$(best_ns ours_compress "$threads" 7)
  printf '%-10s %7d %12s %12s %7s  (ours at level 7: %d bytes)\n' compress "$threads" "$(mbps "$mine")" "$(mbps "$peer")" \
    "$(ratio "$mine" "$peer")" "$(stat -c %s "$scratch/ours.gz")"
done
