#!/usr/bin/env bash
# ReadWriter on a deep BAM beside samtools writing and indexing the same
# records, at 1, 2 and 8 threads, same compression level, in the same run:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param P] --algo ReadWriter --bam_compression L out.bam
#   peer:  samtools view -b --output-fmt-option level=L -@ N -o x.bam IN && samtools index -@ N x.bam
#
#   bench/readwriter.sh [INPUT.bam REF.fa]
#
# Each thread count runs twice for us: with the default piece length, as a
# user runs it, and with pieces of 100000 bases. The default input is a 1 Mb
# reference at about 300x (2.3 M reads, 157 MB), made once in $SCRATCH
# (default /work/scratch, never the repository) by the shared data set's
# generator, which needs bwa and art_illumina:
#   ../shared/data/make-data.sh -o $SCRATCH/deep -s 9 -L 1000000 -c 300 -n 2 -t 2 --no-cram
# Prints wall and CPU (user + system) seconds and peak memory of each, and
# ours / peer for wall and CPU time (below 1: ours is faster). LEVEL
# (default 6) sets the compression level. MEASURE_REPEAT=N keeps the
# fastest of N runs of each side (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
level=${LEVEL:-6}
[ -x "$korvinta" ] || { echo "readwriter.sh: $korvinta missing; build first" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
input=${1:-}
reference=${2:-}
if [ -z "$input" ]; then
  make_deep_input "$shared" "$scratch"
  input=$scratch/deep/sample.bam
  reference=$scratch/deep/ref.fa
fi
[ -n "$reference" ] || { echo "readwriter.sh: give the reference with the input" >&2; exit 1; }
work=$(mktemp -d "$scratch/readwriter-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

peer() {
  samtools view -b --output-fmt-option level="$level" -@ "$threads" -o "$work/peer.bam" "$input" &&
    samtools index -@ "$threads" "$work/peer.bam"
}
export -f peer
export level input work

echo "input: $input ($(du -h "$input" | cut -f1), level $level)"
printf "%-8s %-14s %9s %9s %7s %9s %9s %7s %7s %7s\n" threads pieces ours_wall ours_cpu ours_MB \
  peer_wall peer_cpu peer_MB wall_x cpu_x
for threads in 1 2 8; do
  export threads
  read -r pw pc pm <<< "$(measure bash -c peer)"
  for pieces in default 100000/1000; do
    shard=()
    [ "$pieces" = default ] || shard=(--shard_param "$pieces")
    read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo ReadWriter --bam_compression "$level" "$work/ours.bam")"
    printf "%-8s %-14s %9s %9s %7s %9s %9s %7s %7s %7s\n" "$threads" "$pieces" "$ow" "$oc" "$om" \
      "$pw" "$pc" "$pm" "$(relative "$ow" "$pw")" "$(relative "$oc" "$pc")"
  done
  cmp <(samtools view "$work/ours.bam" | md5sum) <(samtools view "$work/peer.bam" | md5sum) > /dev/null ||
    echo "  note: record texts differ (ours drops PG tags and rebuilds the header)"
done
