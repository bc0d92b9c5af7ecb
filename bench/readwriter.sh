#!/usr/bin/env bash
# ReadWriter on a large BAM beside samtools writing and indexing the same
# records, at 1, 2 and 8 threads, same compression level, in the same run:
#
#   ours:  korvinta -r REF -i IN -t N --algo ReadWriter --bam_compression L out.bam
#   peer:  samtools view -b --output-fmt-option level=L -@ N -o x.bam IN && samtools index -@ N x.bam
#
#   bench/readwriter.sh [INPUT.bam [REF.fa]]
#
# Without an input, one is made once in $SCRATCH (default /work/scratch, never
# the repository) by merging the shared data set's BAMs twice over. Prints
# wall and CPU seconds and peak memory of each, and the ratios peer / ours
# (above 1: ours is faster). LEVEL (default 6) sets the compression level.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
level=${LEVEL:-6}
# The shared reference has 0.8 Mb: pieces of the default 1 Mb would leave
# most threads idle, where a whole genome gives thousands of pieces.
piece=${PIECE:-50000}
[ -x "$korvinta" ] || { echo "readwriter.sh: $korvinta missing; build first" >&2; exit 1; }

input=${1:-}
reference=${2:-$shared/ref.fa}
if [ -z "$input" ]; then
  mkdir -p "$scratch"
  input=$scratch/readwriter-input.bam
  if [ ! -s "$input.bai" ]; then
    echo "making $input" >&2
    samtools merge -f -c -p -@ 4 -o "$input" "$shared"/{sample,normal,tumor}.bam \
      "$shared"/{sample,normal,tumor}.bam
    samtools index "$input"
  fi
fi
work=$(mktemp -d "$scratch/readwriter-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure COMMAND...: wall, user+sys CPU seconds and peak RSS in MB.
measure() {
  if ! /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "$@" > /dev/null 2> "$work/stderr.txt"; then
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  awk '{ printf "%.2f %.2f %d", $1, $2 + $3, $4 / 1024 }' "$work/time.txt"
}

echo "input: $input ($(du -h "$input" | cut -f1), level $level, pieces of $piece bases)"
printf "%-8s %10s %10s %8s %10s %10s %8s %8s %8s\n" threads ours_wall ours_cpu ours_MB \
  peer_wall peer_cpu peer_MB wall_x cpu_x
for threads in 1 2 8; do
  read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" \
    --shard_param "$piece" --algo ReadWriter --bam_compression "$level" "$work/ours.bam")"
  peer() {
    samtools view -b --output-fmt-option level="$level" -@ "$threads" -o "$work/peer.bam" "$input" &&
      samtools index -@ "$threads" "$work/peer.bam"
  }
  export -f peer
  export level threads input work
  read -r pw pc pm <<< "$(measure bash -c peer)"
  printf "%-8s %10s %10s %8s %10s %10s %8s %8s %8s\n" "$threads" "$ow" "$oc" "$om" "$pw" "$pc" "$pm" \
    "$(awk -v a="$ow" -v b="$pw" 'BEGIN { printf "%.2f", b / a }')" \
    "$(awk -v a="$oc" -v b="$pc" 'BEGIN { printf "%.2f", b / a }')"
  cmp <(samtools view "$work/ours.bam" | md5sum) <(samtools view "$work/peer.bam" | md5sum) > /dev/null ||
    echo "  note: record texts differ (ours drops PG tags and rebuilds the header)"
done
