#!/usr/bin/env bash
# Kmer factories and kmer graphs over assembly windows: one 400-base window
# around every truth variant of the deep benchmark set (bench/deep_input.sh,
# about 300x), holding the reference and the good pieces of the reads there
# (as the assembler would feed them, written once as FASTA). Per window
#   factory  one kmer factory at k = 25 over the texts
#   build    kmer graphs at k = 10 and 25 with the cleaning passes
# with the windows shared out to 1, 2 and 8 threads, beside
#   jellyfish count -m 25 -s 100M -t N over the same FASTA
# in the same run. Rates are kmer positions (at k = 25; at 10 and 25 for the
# build) per second: ours over the work alone, jellyfish over its whole run,
# which includes reading the FASTA. Each figure is the best of REPEAT runs
# (default 3); peak memory is one run's, from /usr/bin/time. The named stats
# of the last 1-thread build show where its time goes.
#
#   bench/kmer_graph.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
ours=$build/bench/kmer_graph_bench
[ -x "$ours" ] || { echo "kmer_graph.sh: $ours missing; build first" >&2; exit 1; }
for tool in jellyfish samtools bcftools; do
  command -v "$tool" > /dev/null || { echo "kmer_graph.sh: $tool missing" >&2; exit 1; }
done

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
make_deep_input "$shared" "$scratch"
data=$scratch/deep
work=$(mktemp -d "$scratch/kmer-graph-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One window [pos - 200, pos + 200) per truth variant, clipped to its contig.
bcftools query -f '%CHROM\t%POS\n' "$data/truth.vcf.gz" |
  awk -v OFS='\t' 'NR == FNR { length_of[$1] = $2; next }
    { s = $2 - 201; if (s < 0) s = 0; e = $2 + 199; if (e > length_of[$1]) e = length_of[$1];
      print $1, s, e }' "$data/ref.fa.fai" - > "$work/windows.bed"
awk '{ printf "%s:%d-%d\n", $1, $2 + 1, $3 }' "$work/windows.bed" > "$work/regions.txt"
samtools faidx -r "$work/regions.txt" "$data/ref.fa" | awk '/^>/ { if (s != "") print s; s = ""; next }
  { s = s $0 } END { print s }' > "$work/bases.txt"
paste "$work/windows.bed" "$work/bases.txt" > "$work/windows.tsv"
"$ours" prepare "$data/sample.bam" "$work/windows.tsv" "$work/texts.fa"

# ours_rate MODE THREADS: "positions/s peak-MB" of the best of $repeat runs.
ours_rate() {
  local best="" line rate
  for _ in $(seq "$repeat"); do
    /usr/bin/time -o "$work/time.txt" -f "%M" "$ours" "$1" "$work/texts.fa" "$2" > "$work/$1.out"
    line=$(head -1 "$work/$1.out")
    rate=$(awk '{ printf "%.0f", $4 / $6 }' <<< "$line")
    if [ -z "$best" ] || [ "$rate" -gt "$best" ]; then best=$rate; fi
  done
  echo "$best $(awk '{ printf "%d", $1 / 1024 }' "$work/time.txt")"
}
positions=$("$ours" factory "$work/texts.fa" 1 | awk 'NR == 1 { print $4 }')
echo "windows: $(wc -l < "$work/windows.bed"), texts: $(grep -c '^>' "$work/texts.fa"), positions at k = 25: $positions"
printf '%-8s %12s %12s %12s %9s %9s %9s %9s\n' threads "jellyfish/s" "factory/s" "build/s" "fac/jf" "build/jf" \
  "fac MB" "build MB"
for threads in 1 2 8; do
  jelly=$(best_ns jellyfish count -m 25 -s 100M -t "$threads" -o "$work/k.jf" "$work/texts.fa")
  jelly_rate=$(awk -v p="$positions" -v ns="$jelly" 'BEGIN { printf "%.0f", p / (ns / 1e9) }')
  read -r factory_rate factory_mb <<< "$(ours_rate factory "$threads")"
  read -r build_rate build_mb <<< "$(ours_rate build "$threads")"
  [ "$threads" = 1 ] && cp "$work/build.out" "$work/build-1.out"
  printf '%-8s %12.3g %12.3g %12.3g %9s %9s %9s %9s\n' "$threads" "$jelly_rate" "$factory_rate" "$build_rate" \
    "$(ratio "$jelly_rate" "$factory_rate")" "$(ratio "$jelly_rate" "$build_rate")" "$factory_mb" "$build_mb"
done
echo "named stats of the 1-thread build:"
grep -E 'assemble_kg|allocateBuff' "$work/build-1.out" || true
