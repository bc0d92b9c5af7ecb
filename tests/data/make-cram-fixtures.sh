#!/usr/bin/env bash
# Rebuilds the small CRAM inputs from the shared sample.bam: the reads that
# lie wholly inside the first 6000 bases of chr17 and chr20 (the stretch that
# ref_slice.fa holds of each), with the header cut to the slice's contigs
# (LN 15000, the slice's M5), and the first 40 unplaced reads. Slices hold
# 100 reads and containers 3 slices, so that a region lands inside a
# container and the files have two dozen containers.
#   cram30.cram  CRAM 3.0, .crai by samtools
#   cram21.cram  CRAM 2.1, .crai by samtools
#   small.cram   CRAM 3.0 of the first 150 placed and 10 unplaced reads, 20
#                reads per slice: the damaged-input runs' fixture
# Usage: make-cram-fixtures.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The encoder names the reference in UR: by its absolute path: encode with a
# copy that goes with the temporary folder, so that the name leads nowhere.
cp "$here/ref_slice.fa" "$here/ref_slice.fa.fai" "$tmp/"
printf "@HD\tVN:1.6\tSO:coordinate\n" > "$tmp/header.sam"
samtools dict "$tmp/ref_slice.fa" | grep "^@SQ" >> "$tmp/header.sam"
samtools view -H "$data/sample.bam" | grep '^@RG' >> "$tmp/header.sam"
{
  for contig in chr17 chr20; do
    samtools view "$data/sample.bam" "$contig:1-6000" |
      awk -F'\t' '{ span = 0; c = $6; while (match(c, /^[0-9]+[MIDNSHP=X]/)) {
                      n = substr(c, 1, RLENGTH - 1) + 0; op = substr(c, RLENGTH, 1);
                      if (op ~ /[MDN=X]/) span += n; c = substr(c, RLENGTH + 1) }
                    if ($4 >= 1 && $4 + span - 1 <= 6000) print }'
  done
  # head ends the listing early; that is not a failure.
  set +o pipefail
  samtools view "$data/sample.bam" '*' | head -40
} >> "$tmp/header.sam"
for version in 3.0 2.1; do
  name=cram${version/./}
  samtools view -C -T "$tmp/ref_slice.fa" \
    --output-fmt-option "version=$version" \
    --output-fmt-option seqs_per_slice=100 \
    --output-fmt-option slices_per_container=3 \
    --no-PG -o "$out/$name.cram" "$tmp/header.sam"
  samtools index "$out/$name.cram"
done
{
  grep '^@' "$tmp/header.sam"
  set +o pipefail
  grep -v '^@' "$tmp/header.sam" | awk '$3 != "*"' | head -150
  grep -v '^@' "$tmp/header.sam" | awk '$3 == "*"' | head -10
} > "$tmp/small.sam"
samtools view -C -T "$tmp/ref_slice.fa" --output-fmt-option version=3.0 \
  --output-fmt-option seqs_per_slice=20 --no-PG -o "$out/small.cram" "$tmp/small.sam"
samtools index "$out/small.cram"
