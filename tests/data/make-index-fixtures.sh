#!/usr/bin/env bash
# Rebuilds the small VCF of the region-index tests from the 1000 Genomes
# cut of the shared data (sources/vg-1mb1kgp/z.vcf.gz): its first 4000
# records as contig "z" and 600 later ones renamed to contig "y", with INFO
# cut to its END= item, so that long structural-variant records (END far
# beyond their start) lie among short ones across several BGZF blocks and
# 16384-base windows.
#   long_records.vcf.gz      bgzip
#   long_records.vcf.gz.tbi  tabix -p vcf (the peer's index, pseudo-bin included)
# Usage: make-index-fixtures.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

src="$data/sources/vg-1mb1kgp/z.vcf.gz"
short_info='BEGIN { OFS = "\t" } {
  info = "."
  n = split($8, items, ";")
  for (i = 1; i <= n; ++i) if (items[i] ~ /^END=/) info = items[i]
  print $1, $2, $3, $4, $5, $6, $7, info
}'
{
  printf '##fileformat=VCFv4.2\n'
  printf '##INFO=<ID=END,Number=1,Type=Integer,Description="End position">\n'
  printf '##contig=<ID=z,length=1000000>\n##contig=<ID=y,length=1000000>\n'
  printf '#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n'
  set +o pipefail
  gzip -dc "$src" | grep -v '^#' | head -4000 | awk "$short_info"
  gzip -dc "$src" | grep -v '^#' | sed -n '6001,6600p' | awk "$short_info" | awk 'BEGIN { OFS = "\t" } { $1 = "y"; print }'
  set -o pipefail
} > "$tmp/long_records.vcf"
bgzip -c "$tmp/long_records.vcf" > "$out/long_records.vcf.gz"
tabix -f -p vcf "$out/long_records.vcf.gz"
