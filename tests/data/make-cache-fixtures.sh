#!/usr/bin/env bash
# Rebuilds the three small BAMs of the read-cache tests from the shared
# sample.bam, normal.bam and tumor.bam: the same few windows of each (so that
# the merge interleaves three inputs with their own read groups), placed
# unmapped reads (no CIGAR), pairs whose mates lie on the other contig, and a
# different number of unplaced reads at the end of each (2, 1 and 3). Each is
# sorted and indexed by samtools.
#   cache_sample.bam  read groups sample1.L1, sample1.L2
#   cache_normal.bam  read group normal1.L1
#   cache_tumor.bam   read groups tumor1.L1, tumor1.L2
# Usage: make-cache-fixtures.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

regions="chr17:16200-16700 chr17:40000-40300 chr20:100000-100400 chr20:131000-131200 chr20:699700-700000"
for spec in sample:2 normal:1 tumor:3; do
  name=${spec%%:*}
  unplaced=${spec##*:}
  in=$data/$name.bam
  samtools view -H "$in" > "$tmp/$name.sam"
  # head ends the listings early; that is not a failure.
  set +o pipefail
  {
    for r in $regions; do samtools view "$in" "$r"; done
    samtools view -f 4 -F 8 "$in" | head -3
    samtools view -f 1 -F 12 "$in" | awk '$7 != "=" && $7 != "*"' | head -4
  } | awk '!seen[$0]++' >> "$tmp/$name.sam"
  samtools view "$in" '*' | head -"$unplaced" >> "$tmp/$name.sam"
  set -o pipefail
  samtools sort -o "$out/cache_$name.bam" "$tmp/$name.sam"
  samtools index "$out/cache_$name.bam"
done
