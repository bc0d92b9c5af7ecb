#!/usr/bin/env bash
# Rebuilds the small inputs of the TNsnv tests from this folder's own files:
#   tnsnv_no_sample.bam  the first 20 reads of caller_normal.bam under a
#                        read group without SM (a run must refuse it)
# samtools sorts and indexes it; no tool writes its command line into it.
# Usage: make-tnsnv-fixtures.sh OUTDIR (normally tests/data)
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{
  samtools view --no-PG -H "$here/caller_normal.bam" | sed '/^@RG/s/\tSM:[^\t]*//'
  samtools view --no-PG "$here/caller_normal.bam" | awk 'NR <= 20'
} > "$tmp/no_sample.sam"
samtools sort --no-PG -o "$out/tnsnv_no_sample.bam" "$tmp/no_sample.sam"
samtools index "$out/tnsnv_no_sample.bam"
