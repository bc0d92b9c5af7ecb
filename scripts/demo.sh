#!/usr/bin/env bash
# Set-up, build and the main job on the bundled example: every read of the
# example sample rewritten in genome order into one indexed BAM, then checked
# with samtools.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
out=demo-output
mkdir -p "$out"
./build/src/korvinta -r examples/ref.fa -i examples/sample_chr17.bam -t "$(nproc)" \
  --algo ReadWriter "$out/sample_chr17.bam"
samtools quickcheck "$out/sample_chr17.bam"
echo "demo: wrote $out/sample_chr17.bam ($(samtools view -c "$out/sample_chr17.bam") reads) and its .bai"
samtools idxstats "$out/sample_chr17.bam"
