#!/usr/bin/env bash
# Rebuilds realign_known.vcf.gz (with its .tbi), the known sites of the
# realigner's tests: the chr17 records of the shared data's known sites,
# whose reads and reference are the bundled example (examples/). bcftools
# writes no command line into it, so a rerun gives the same bytes.
# Usage: make-realign-known.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
bcftools view --no-version -Oz -o "$out/realign_known.vcf.gz" "$data/known_sites.vcf.gz" chr17
tabix -f -p vcf "$out/realign_known.vcf.gz"
