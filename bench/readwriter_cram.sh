#!/usr/bin/env bash
# ReadWriter writing CRAM from a deep BAM beside samtools encoding and
# indexing the same records, at 1, 2 and 8 threads, for CRAM 2.1 (our
# default) and 3.0, with the default pieces, in the same run; and at 8
# threads with pieces of 100000 bases, where every thread reads a piece of
# its own as on a whole genome (the peer's figures are those of its 8-thread
# row):
#
#   ours:  korvinta -r REF -i IN -t N --algo ReadWriter [--cram_options version=3.0] out.cram
#   peer:  samtools view -C -T REF -@ N --output-fmt-option version=V -o x.cram IN && samtools index x.cram
#
#   bench/readwriter_cram.sh [INPUT.bam REF.fa]
#
# The default input is the deep BAM of bench/deep_input.sh. Prints wall and
# CPU (user + system) seconds, peak memory and output size of each, and
# ours / peer for wall and CPU time (below 1: ours is faster).
# MEASURE_REPEAT=N keeps the fastest of N runs of each side (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
[ -x "$korvinta" ] || { echo "readwriter_cram.sh: $korvinta missing; build first" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
input=${1:-}
reference=${2:-}
if [ -z "$input" ]; then
  make_deep_input "$shared" "$scratch"
  input=$scratch/deep/sample.bam
  reference=$scratch/deep/ref.fa
fi
[ -n "$reference" ] || { echo "readwriter_cram.sh: give the reference with the input" >&2; exit 1; }
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/readwriter-cram-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"
size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }'; }

peer() {
  samtools view -C -T "$reference" -@ "$threads" --output-fmt-option version="$version" -o "$work/peer.cram" \
    "$input" && samtools index "$work/peer.cram"
}
export -f peer
export input reference work

echo "input: $input ($(du -h "$input" | cut -f1))"
row() {
  printf "%-8s %-8s %-8s %9s %9s %7s %7s %9s %9s %7s %7s %7s %7s\n" "$version" "$threads" "$1" "$ow" "$oc" "$om" \
    "$(size_mb "$work/ours.cram")" "$pw" "$pc" "$pm" "$(size_mb "$work/peer.cram")" \
    "$(relative "$ow" "$pw")" "$(relative "$oc" "$pc")"
}
printf "%-8s %-8s %-8s %9s %9s %7s %7s %9s %9s %7s %7s %7s %7s\n" version threads pieces ours_wall ours_cpu \
  ours_MB out_MB peer_wall peer_cpu peer_MB out_MB wall_x cpu_x
for version in 2.1 3.0; do
  export version
  for threads in 1 2 8; do
    export threads
    read -r pw pc pm <<< "$(measure bash -c peer)"
    read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" \
      --algo ReadWriter --cram_options "version=$version" "$work/ours.cram")"
    row default
  done
  threads=8  # beside the peer's 8-thread figures, still in pw pc pm
  read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" --shard_param 100000/1000 \
    --algo ReadWriter --cram_options "version=$version" "$work/ours.cram")"
  row 100000
  cmp <(samtools view -T "$reference" "$work/ours.cram" | md5sum) \
    <(samtools view -T "$reference" "$work/peer.cram" | md5sum) > /dev/null ||
    echo "  note: record texts differ (ours drops PG tags and rebuilds the header)"
done
