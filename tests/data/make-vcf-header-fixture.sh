#!/usr/bin/env bash
# Rebuilds vcf_header_1kgp.vcf, a header-only cut of the shared 1000 Genomes
# VCF (sources/vg-1mb1kgp/z.vcf.gz): its file-format, FILTER and plain meta
# lines, the first three contig lines (with assembly=), four ALT lines
# (symbolic names with ':'), every INFO line (descriptions with commas,
# quotes and '<') and the column line.
# Usage: make-vcf-header-fixture.sh Z.vcf.gz OUTDIR
set -euo pipefail
in=$1
out=$2
set +o pipefail
zcat "$in" | grep '^#' | awk '
  /^##contig=/ { if (++contigs > 3) next }
  /^##ALT=/ { if (++alts > 4 && $0 !~ /INS:ME:ALU/) next }
  { print }' > "$out/vcf_header_1kgp.vcf"
