#!/usr/bin/env bash
# Rebuilds messy_region.fa and messy_region.bam, a small reference with a
# region of hundreds of haplotypes under reads of 150 and 1500 bases (see
# make_messy_region.py), for the haplotype caller's robustness tests.
# Usage: make-messy-region.sh (in tests/data)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 "$here/make_messy_region.py" "$here/messy_region.fa" "$tmp/messy.sam"
samtools faidx "$here/messy_region.fa"
samtools view --no-PG -b -o "$here/messy_region.bam" "$tmp/messy.sam"
samtools index "$here/messy_region.bam"
