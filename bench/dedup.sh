#!/usr/bin/env bash
# Duplicate marking, both our runs (ZuvirAdadodevu, then Dedup; walls
# added) for each score-info format, beside Picard MarkDuplicates (once: it
# runs on one thread), sambamba markdup and the samtools pipeline
# (collate, fixmate, sort, markdup) at 1, 2 and 8 threads, in the same run:
#
#   ours:  korvinta -r REF -i IN -t N --algo ZuvirAdadodevu [--score_info_format table] S
#          korvinta -r REF -i IN -t N --algo Dedup --score_info S --metrics M out.bam
#
#   bench/dedup.sh [INPUT.bam REF.fa]
#
# The default input (about 2.3 M records) is made once in $SCRATCH/dedup-bench
# (default /work/scratch, never the repository) by the shared generator:
#   ../shared/data/make-data.sh -o DIR -L 1000000 -c 300 -n 1 -t 1 --somatic 1 --no-cram -j $(nproc)
# Prints wall, CPU (user + system) seconds and peak memory (MB) of each, and
# the ratio peer / ours of the walls (above 1: ours is faster). The peak
# memory of the "table" row is that of the marking run, which holds the
# whole table lookup.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
[ -x "$korvinta" ] || { echo "dedup.sh: $korvinta missing; build first" >&2; exit 1; }

input=${1:-}
reference=${2:-}
if [ -z "$input" ]; then
  if [ ! -s "$scratch/dedup-bench/sample.bam.bai" ]; then
    echo "making $scratch/dedup-bench (a few minutes)" >&2
    bash "$shared/make-data.sh" -o "$scratch/dedup-bench" -L 1000000 -c 300 -n 1 -t 1 --somatic 1 --no-cram \
      -j "$(nproc)" >&2
  fi
  input=$scratch/dedup-bench/sample.bam
  reference=$scratch/dedup-bench/ref.fa
fi
[ -n "$reference" ] || { echo "dedup.sh: give the reference with the input" >&2; exit 1; }
work=$(mktemp -d "$scratch/dedup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

picard=$(command -v PicardCommandLine || command -v picard || true)
sambamba=$(command -v sambamba || true)

samtools_pipeline() {
  samtools collate -@"$threads" -O -u "$input" | samtools fixmate -@"$threads" -m -u - - |
    samtools sort -@"$threads" -u - | samtools markdup -@"$threads" -d 100 -s - "$work/st.bam" 2> /dev/null
}
export -f samtools_pipeline
export input work

# ours FORMAT: wall and CPU of both runs added, the larger peak memory.
ours() {
  local score=$work/score.vcf.gz format=()
  if [ "$1" = table ]; then score=$work/score.tab; format=(--score_info_format table); fi
  read -r w1 c1 m1 <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" \
    --algo ZuvirAdadodevu "${format[@]}" "$score")"
  read -r w2 c2 m2 <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" \
    --algo Dedup --score_info "$score" --metrics "$work/m.txt" "$work/ours.bam")"
  awk -v w1="$w1" -v w2="$w2" -v c1="$c1" -v c2="$c2" -v m1="$m1" -v m2="$m2" \
    'BEGIN { printf "%.2f %.2f %d\n", w1 + w2, c1 + c2, (m1 > m2 ? m1 : m2) }'
}

echo "input: $input ($(du -h "$input" | cut -f1))"
if [ -n "$picard" ]; then
  read -r picard_wall picard_cpu picard_mb <<< "$(measure "$picard" MarkDuplicates I="$input" O="$work/p.bam" \
    M="$work/p.txt" DUPLICATE_SCORING_STRATEGY=SUM_OF_BASE_QUALITIES OPTICAL_DUPLICATE_PIXEL_DISTANCE=100)"
  echo "picard: wall $picard_wall s, cpu $picard_cpu s, peak $picard_mb MB"
else
  echo "picard: not installed"
fi
[ -n "$sambamba" ] || echo "sambamba: not installed"

printf "%-7s %-6s %8s %8s %7s | %-9s %8s %8s %7s %7s\n" threads format wall cpu MB peer wall cpu MB peer/ours
for threads in 1 2 8; do
  export threads
  read -r sw sc sm <<< "$(measure bash -c samtools_pipeline)"
  bw=""
  if [ -n "$sambamba" ]; then
    read -r bw bc bm <<< "$(measure "$sambamba" markdup -t "$threads" "$input" "$work/sb.bam")"
  fi
  for format in vcf table; do
    read -r ow oc om <<< "$(ours "$format")"
    printf "%-7s %-6s %8s %8s %7s | %-9s %8s %8s %7s %7s\n" "$threads" "$format" "$ow" "$oc" "$om" \
      samtools "$sw" "$sc" "$sm" "$(ratio "$ow" "$sw")"
    [ -z "$bw" ] || printf "%-7s %-6s %8s %8s %7s | %-9s %8s %8s %7s %7s\n" "" "" "" "" "" \
      sambamba "$bw" "$bc" "$bm" "$(ratio "$ow" "$bw")"
    [ -z "$picard" ] || printf "%-7s %-6s %8s %8s %7s | %-9s %8s %8s %7s %7s\n" "" "" "" "" "" \
      picard "$picard_wall" "$picard_cpu" "$picard_mb" "$(ratio "$ow" "$picard_wall")"
  done
done
