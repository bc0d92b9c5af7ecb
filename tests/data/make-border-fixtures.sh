#!/usr/bin/env bash
# Rebuilds the small inputs of the piece-border tests of the haplotype
# caller from the shared data: two 1600-base windows of the reference, each
# a contig of border_ref.fa, and every read of sample.bam inside them (full
# depth, mates in the same window), moved to the window's coordinates:
#   border_sample.bam  w17 = chr17:25601-27200, w20 = chr20:682401-684000
# Both windows start on a multiple of 800, so that pieces of 800 bases cut
# them where they cut the shared data: w17 holds the SNP that pieces of
# 800/200 once wrote twice in gVCF mode (chr17:26448, w17:848), w20 the
# deletion chr20:683250 TCCT... with SNPs under its REF, whose reference
# blocks once started inside the REF (w20:850).
#   border_part_a.g.vcf, border_part_b.g.vcf (with their .idx): the partial
#                      gVCFs of the shards w20:1-800 and w20:801-1600
#                      (pieces of 800/200) that the fuzz table's join
#                      target damages, written by KORVINTA in OUTDIR
# samtools sorts and indexes; no tool writes its command line into the BAM,
# so a rerun gives the same bytes.
# Usage: KORVINTA=build/src/korvinta make-border-fixtures.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$(cd "$2" && pwd)
KORVINTA=$(cd "$(dirname "$KORVINTA")" && pwd)/$(basename "$KORVINTA")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

windows=("w17 chr17 25600" "w20 chr20 682400")
length=1600
: > "$out/border_ref.fa"
for window in "${windows[@]}"; do
  read -r name contig start <<< "$window"
  samtools faidx "$data/ref.fa" "$contig:$((start + 1))-$((start + length))" |
    sed "1s/.*/>$name/" >> "$out/border_ref.fa"
done
samtools faidx "$out/border_ref.fa"

{
  printf '@HD\tVN:1.6\tSO:coordinate\n'
  for window in "${windows[@]}"; do
    read -r name contig start <<< "$window"
    printf '@SQ\tSN:%s\tLN:%d\n' "$name" "$length"
  done
  samtools view -H "$data/sample.bam" | grep '^@RG'
  for window in "${windows[@]}"; do
    read -r name contig start <<< "$window"
    samtools view --no-PG "$data/sample.bam" "$contig:$((start + 1))-$((start + length))" |
      awk -F'\t' -v OFS='\t' -v name="$name" -v start="$start" -v span="$length" '
        $4 > start && $4 + 300 <= start + span && $7 == "=" && $8 > start && $8 + 300 <= start + span {
          $3 = name; $4 -= start; $8 -= start; print }'
  done
} > "$tmp/border_sample.sam"
samtools sort --no-PG -o "$out/border_sample.bam" "$tmp/border_sample.sam"
samtools index "$out/border_sample.bam"

cd "$out"
for shard in "w20:1-800 a" "w20:801-1600 b"; do
  read -r region part <<< "$shard"
  rm -f "border_part_$part.g.vcf" "border_part_$part.g.vcf.idx"
  "$KORVINTA" -r border_ref.fa -i border_sample.bam -t 2 --shard "$region" --shard_param 800/200 --progress 0 \
    --algo Rozazazedu --emit_mode gvcf "border_part_$part.g.vcf" > /dev/null 2>&1
done
