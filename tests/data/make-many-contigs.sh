#!/usr/bin/env bash
# Rebuilds many_contigs.fa and many_contigs.bam: 120 contigs of 600 random
# bases, the first three and every tenth holding one to five 50-base reads,
# every thirtieth 80 of them, the others none, and 20 unplaced reads; the
# CRAM tests on inputs whose contigs are many and small, where a CRAM
# encoder may put several contigs in one slice. Every contig is in the
# header (with its MD5 sum a CRAM header of over 20 kB), but reads on 18 of
# them: each contig with reads costs the instrumented build its own
# containers and their codec buffers, a few hundred milliseconds each.
# Usage: make-many-contigs.sh OUTDIR
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

awk -v fasta="$tmp/ref.fa" -v sam="$tmp/reads.sam" 'BEGIN {
  srand(7); bases = "ACGT"; contigs = 120; length_ = 600; read_length = 50
  quals = sprintf("%" read_length "s", ""); gsub(/ /, "I", quals)
  for (c = 1; c <= contigs; c++) {
    s = ""; for (i = 0; i < length_; i++) s = s substr(bases, int(rand() * 4) + 1, 1)
    seq[c] = s
    printf(">ctg%d\n", c) > fasta
    for (i = 1; i <= length_; i += 60) print substr(s, i, 60) > fasta
  }
  print "@HD\tVN:1.6\tSO:unsorted" > sam
  for (c = 1; c <= contigs; c++) printf("@SQ\tSN:ctg%d\tLN:%d\n", c, length_) > sam
  print "@RG\tID:rg1\tSM:s1" > sam
  for (c = 1; c <= contigs; c++) {
    reads = c % 30 == 1 ? 80 : c <= 3 || c % 10 == 0 ? 1 + int(rand() * 5) : 0
    for (j = 0; j < reads; j++) {
      p = int(rand() * (length_ - read_length)) + 1
      printf("r%d\t0\tctg%d\t%d\t60\t%dM\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n", n++, c, p, read_length,
             substr(seq[c], p, read_length), quals) > sam
    }
  }
  for (j = 0; j < 20; j++)
    printf("u%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:rg1\n", j, substr(seq[1], 100 + j, read_length), quals) > sam
}'
cp "$tmp/ref.fa" "$out/many_contigs.fa"
samtools faidx "$out/many_contigs.fa"
samtools sort --no-PG -o "$out/many_contigs.bam" "$tmp/reads.sam"
samtools index "$out/many_contigs.bam"
