#!/usr/bin/env bash
# Rebuilds records.bam, the small BAM of the record round-trip tests, from the
# shared sample.bam: a window of ordinary pairs plus reads with soft and hard
# clips, indels, unmapped mates, supplementary alignments with SA tags and
# unplaced reads, and a few reads given extra tags of every BAM type, the
# rarer CIGAR operations, a missing SEQ or QUAL, and PG/BI/BD tags.
# Usage: make-records-bam.sh SAMPLE.bam OUT.bam
set -euo pipefail
in=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

samtools view -H "$in" > "$tmp/reads.sam"
# head ends the listings early; that is not a failure.
set +o pipefail
{
  samtools view "$in" chr17:40000-40500
  samtools view "$in" chr20:300000-300200
  samtools view "$in" chr20 | awk '$6 ~ /S/' | head -20
  samtools view "$in" | awk '$6 ~ /I/ && $6 ~ /D/' | head -10
  samtools view -f 0x800 "$in" | head -6
  samtools view -f 8 -F 4 "$in" | head -6
  samtools view -f 4 -F 8 "$in" | head -6
  samtools view "$in" | awk '$6 ~ /H/' | head -4
  samtools view "$in" | awk '$12 ~ /^XA/ || $13 ~ /^XA/ || $16 ~ /^XA/ || $17 ~ /^XA/' | head -6
  samtools view -f 12 "$in" | head -6
} | sort -u -k1,1 -k2,2n | awk 'BEGIN { OFS = "\t" }
  # Every fifth mapped read with a 150M CIGAR gets one of the edits below, in turn.
  $6 == "150M" && $3 != "*" && (++n % 5) == 0 {
    k = (n / 5) % 9
    if (k == 0) $0 = $0 "\tXa:A:q\tXc:i:-5\tXC:i:200\tXs:i:-1000\tXS:i:60000\tXi:i:-100000\tXI:i:4000000000"
    else if (k == 1) $0 = $0 "\tXf:f:-1.25\tXg:f:3.5e+20\tXH:H:1AE301\tXz:Z:"
    else if (k == 2) $0 = $0 "\tXb:B:c,-1,2,-3\tXB:B:C,1,255\tXt:B:s,-300,2\tXT:B:S,65535,1\tXj:B:i,-70000,5\tXJ:B:I,4000000000\tXF:B:f,1.5,-2\tXe:B:i"
    else if (k == 3) { $6 = "50=1X49=10N50M" }
    else if (k == 4) { $6 = "10M2P140M" }
    else if (k == 5) { $10 = "*"; $11 = "*" }
    else if (k == 6) { $11 = "*" }
    else if (k == 7) $0 = $0 "\tPG:Z:bwa"
    else if (k == 8) { bi = $11; gsub(/./, "A", bi); bd = $11; gsub(/./, "B", bd); $0 = $0 "\tBI:Z:" bi "\tBD:Z:" bd }
  }
  { print }' >> "$tmp/reads.sam"
set -o pipefail
samtools sort -o "$out" "$tmp/reads.sam"
