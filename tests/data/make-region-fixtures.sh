#!/usr/bin/env bash
# Rebuilds the small BAMs of the region and index tests from the shared
# sample.bam, each sorted and indexed by samtools (the .bai files are the
# peer's, kept to check our reading of its indexes):
#   borders.bam  reads around 16384-base window borders on both contigs, with
#                some moved to start exactly on a border or to end just
#                before one, some given CIGARs that cover no reference base
#                (insertions and soft clips only), the unmapped reads placed
#                at their mates, an empty third contig and an unplaced tail.
#   sparse.bam   reads of chr20 only, a few far-apart clusters (windows and
#                whole bins without reads; chr17 has none), no unplaced tail.
# Usage: make-region-fixtures.sh SAMPLE.bam OUTDIR
set -euo pipefail
in=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

samtools view -H "$in" | awk '{ print } /^@SQ/ && ++n == 2 { print "@SQ\tSN:chr21\tLN:5000" }' > "$tmp/borders.sam"
set +o pipefail
{
  for b in 16384 32768 49152 65536; do samtools view "$in" "chr17:$((b - 120))-$((b + 60))"; done
  for b in 163840 327680 491520 655360; do samtools view "$in" "chr20:$((b - 120))-$((b + 60))"; done
  samtools view -f 4 -F 8 "$in" | head -12
} | sort -u -k1,2 | awk 'BEGIN { OFS = "\t" }
  # Every fourth mapped 150M read: in turn moved to start on the nearest
  # border (1-based POS = border + 1), moved to end right before it, given a
  # CIGAR without reference bases, or left alone.
  $3 != "*" && $6 == "150M" && (++n % 4) == 0 {
    k = (n / 4) % 4
    border = int(($4 + 8192) / 16384) * 16384
    if (k == 0 && border > 0) { $4 = border + 1 }
    else if (k == 1 && border > 150) { $4 = border - 149 }
    else if (k == 2) { $6 = "20S110I20S" }
    else if (k == 3) { $6 = "150I" }
  }
  { print }' >> "$tmp/borders.sam"
  samtools view -f 12 "$in" | head -10 >> "$tmp/borders.sam"
set -o pipefail
samtools sort -o "$out/borders.bam" "$tmp/borders.sam"
samtools index "$out/borders.bam"

samtools view -H "$in" > "$tmp/sparse.sam"
for r in chr20:1-400 chr20:98000-98300 chr20:400000-400200 chr20:699700-700000; do
  samtools view "$in" "$r" >> "$tmp/sparse.sam"
done
samtools sort -o "$out/sparse.bam" "$tmp/sparse.sam"
samtools index "$out/sparse.bam"
