#!/usr/bin/env bash
# Derives the plain-text VCF of the reading-cache fuzz target from the long
# records fixture of this folder: its header, 400 records of contig "z" that
# hold a structural variant reaching far beyond the rest (END=) among short
# ones, and the first 100 records of contig "y". The reading-cache target
# indexes it itself; the damaged-index target starts from the program's own
# .idx of it, written by indexVcfFile (kept beside it, not made here).
#   cache_records.vcf
# Usage: make-vcf-cache-fixtures.sh OUTDIR   (run from tests/data)
set -euo pipefail
out=${1:-.}
set +o pipefail
{
  gzip -dc long_records.vcf.gz | grep '^#'
  gzip -dc long_records.vcf.gz | grep -v '^#' | awk '$1 == "z"' | sed -n '300,700p'
  gzip -dc long_records.vcf.gz | grep -v '^#' | awk '$1 == "y"' | head -100
} > "$out/cache_records.vcf"
