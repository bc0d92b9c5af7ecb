#!/usr/bin/env bash
# SWPairwiseAlignment (SOFTCLIP, with its CIGAR) beside parasail's traceback
# functions and SSW on real read/haplotype pairs: 150-base reads of a sample
# against the two truth haplotypes (300-500 bases) of windows around its
# truth variants, one aligner per thread at 1, 2 and 8 threads. Prints
# alignments per second, the ratio to the fastest peer (above 1: ours is
# faster) and peak memory; then the haplotype CIGAR with a workspace against
# the self-contained form on sorted haplotype batches.
# Usage: smith_waterman.sh [BUILD_DIR] [DATA_DIR]
#   DATA_DIR: a make-data.sh set, by default the one made with
#   make-data.sh -o /work/scratch/sw/data1m -L 1000000; when it is absent,
#   ../shared/data.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
data=${2:-/work/scratch/sw/data1m}
bench=$build/bench/smith_waterman_bench
source "$here/timing.sh"
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
if [ ! -f "$data/sample.bam" ]; then
  data=$here/../../shared/data
  [ -f "$data/sample.bam" ] || data=/work/shared/data
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Windows of 300 to 500 bases around chr20 truth variants, far enough apart.
bcftools view -H -s sample1 "$data/truth.vcf.gz" chr20 |
  awk -v max="${WINDOWS:-400}" 'BEGIN { srand(29) }
       n < max && $2 - last > 600 && $2 > 600 { len = 300 + int(rand() * 201); s = $2 - int(len / 2);
       print "chr20:" s "-" s + len - 1; last = $2; n++ }' > "$work/regions.txt"
samtools faidx "$data/ref.fa" -r "$work/regions.txt" > "$work/windows.fa"
for h in 1 2; do
  bcftools consensus -s sample1 -H $h -f "$work/windows.fa" "$data/truth.vcf.gz" 2> /dev/null |
    awk '/^>/ { if (name) print name "\t" seq; name = substr($1, 2); seq = ""; next } { seq = seq $0 }
         END { print name "\t" seq }' > "$work/hap$h.tsv"
done
awk '/^>/ { if (name) print name "\t" seq; name = substr($1, 2); seq = ""; next } { seq = seq $0 }
     END { print name "\t" seq }' "$work/windows.fa" > "$work/windows.tsv"
: > "$work/pairs.txt"
while read -r region; do
  samtools view -F 0xF04 "$data/sample.bam" "$region" | awk 'length($10) == 150 && n++ < 20 { print $10 }' |
    awk -v r="$region" 'BEGIN { OFS = "\t" } { print r, $1 }'
done < "$work/regions.txt" > "$work/reads.tsv"
awk 'BEGIN { OFS = "\t" } FILENAME ~ /hap1/ { h1[$1] = $2; next } FILENAME ~ /hap2/ { h2[$1] = $2; next }
     { print $2, h1[$1]; print $2, h2[$1] }' "$work/hap1.tsv" "$work/hap2.tsv" "$work/reads.tsv" > "$work/pairs.txt"
awk 'FILENAME ~ /hap/ { hap[$1] = hap[$1] "hap\t" $2 "\n"; next } { printf "window\t%s\n%s", $2, hap[$1] }' \
  "$work/hap1.tsv" "$work/hap2.tsv" "$work/windows.tsv" > "$work/batches.txt"
# KEEP=DIR keeps the pair and batch files for runs of the driver by hand.
[ -n "${KEEP:-}" ] && cp "$work/pairs.txt" "$work/batches.txt" "$KEEP/"
pairs=$(wc -l < "$work/pairs.txt")
echo "data: $data; $(wc -l < "$work/regions.txt") windows, $pairs read/haplotype pairs"

# run ALIGNER SET THREADS: alignments per wall second, per CPU second (steadier
# on a busy machine) and peak MB.
run() {
  local out
  out=$(/usr/bin/time -f "%M %U %S" -o "$work/peak.txt" "$bench" pairs "$work/pairs.txt" "$3" "$1" "$2" "${REPEAT_PAIRS:-2}")
  read -r peak user sys < "$work/peak.txt"
  awk -v peak="$peak" -v cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    '{ printf "%.0f %.0f %d\n", $1 / $2, $1 / (cpu > 0 ? cpu : 1e-9), peak / 1024 }' <<< "$out"
}

parasail_default=(parasail_sg_trace_striped_32 parasail_sg_trace_scan_32 parasail_sg_trace_diag_32
                  parasail_sg_trace_striped_sat parasail_sg_trace_scan_sat parasail_sg_trace_diag_sat
                  parasail_sw_trace_striped_32 parasail_sw_trace_scan_32 parasail_sw_trace_diag_32
                  parasail_sw_trace_striped_sat parasail_sw_trace_scan_sat parasail_sw_trace_diag_sat)
for set in default dangling; do
  for threads in 1 2 8; do
    read -r ours ours_cpu ours_mb < <(run ours "$set" "$threads")
    best=0 best_cpu=0 best_name="" best_mb=0
    peers=("${parasail_default[@]}")
    [ "$set" = dangling ] && peers+=(ssw)
    for peer in "${peers[@]}"; do
      read -r rate cpu mb < <(run "$peer" "$set" "$threads")
      if [ "$rate" -gt "$best" ]; then best=$rate best_cpu=$cpu best_name=$peer best_mb=$mb; fi
    done
    printf "%-8s %d threads: ours %7d aln/s, %7d per CPU s, %3d MB | fastest peer %-29s %7d aln/s, %7d per CPU s, %3d MB | ratio %s, per CPU s %s\n" \
      "$set" "$threads" "$ours" "$ours_cpu" "$ours_mb" "$best_name" "$best" "$best_cpu" "$best_mb" \
      "$(relative "$ours" "$best")" "$(relative "$ours_cpu" "$best_cpu")"
  done
done

read -r haps plain_s _ < <("$bench" cigars "$work/batches.txt" "${REPEAT_CIGARS:-3}" plain)
read -r _ workspace_s _ < <("$bench" cigars "$work/batches.txt" "${REPEAT_CIGARS:-3}" workspace)
printf "haplotype CIGARs: computeCigar %.0f/s, computeCigarWithWorkspace %.0f/s, ratio %s\n" \
  "$(awk -v n="$haps" -v s="$plain_s" 'BEGIN { print n / s }')" \
  "$(awk -v n="$haps" -v s="$workspace_s" 'BEGIN { print n / s }')" "$(ratio "$workspace_s" "$plain_s")"
