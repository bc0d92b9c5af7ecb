#!/usr/bin/env bash
# Rebuilds the GC bias fixtures: gc_ref.fa, a contig "edge" of 400 'C' with
# five N at [150, 155) (0-based) and a contig "tiny" of 60 'G', shorter than
# a window; and gc_reads.bam over it. Windows of edge: positions 55 to 150
# hold five N (no class), 51-54 and 151-154 one to four N (classes 99 to 96),
# the rest class 100; from 300 on none is computed. The reads sit on both
# sides of the N rule, at position 0, before position 100 reversed, at the
# contig ends and on tiny (one of a single base at its last position,
# starting where the class vector ends); one pair and two unplaced reads.
# Usage: make-gcbias-fixtures.sh OUT_DIR
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

edge=$(printf 'C%.0s' $(seq 150))NNNNN$(printf 'C%.0s' $(seq 245))
tiny=$(printf 'G%.0s' $(seq 60))
{ echo ">edge"; echo "$edge" | fold -w 60; echo ">tiny"; echo "$tiny" | fold -w 60; } > "$out/gc_ref.fa"
samtools faidx "$out/gc_ref.fa"

quals() { printf 'I%.0s' $(seq "$1"); }
read_line() {  # name flag contig pos(1-based) length mate_pos tlen [bases]
  local bases=${8:-$(samtools faidx "$out/gc_ref.fa" "$3:$4-$(($4 + $5 - 1))" | tail -n +2 | tr -d '\n')}
  local mate='*'
  [ "$6" != 0 ] && mate='='
  echo -e "$1\t$2\t$3\t$4\t60\t$5M\t$mate\t$6\t$7\t$bases\t$(quals "$5")\tRG:Z:gc"
}
mismatch=C$(printf 'C%.0s' $(seq 48))A  # the read at 54: its last base a mismatch
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:edge\tLN:400\n@SQ\tSN:tiny\tLN:60\n@RG\tID:gc\tSM:gc\n'
  read_line at_zero 0 edge 1 50 0 0
  read_line reverse_before_100 16 edge 1 50 0 0
  read_line four_n 0 edge 54 50 0 0 "$mismatch"
  read_line five_n 0 edge 55 50 0 0
  read_line reverse_four_n 16 edge 105 50 0 0
  read_line reverse_five_n 16 edge 106 50 0 0
  read_line pair 99 edge 201 50 251 100
  read_line pair 147 edge 251 50 201 -100
  read_line forward_at_end 0 edge 351 50 0 0
  read_line reverse_at_end 16 edge 351 50 0 0
  read_line on_tiny 0 tiny 11 30 0 0
  read_line one_base_at_end 0 tiny 60 1 0 0
  printf 'unplaced1\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:gc\n'
  printf 'unplaced2\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\tRG:Z:gc\n'
} > "$tmp/reads.sam"
samtools sort -o "$out/gc_reads.bam" "$tmp/reads.sam" 2>/dev/null
samtools index "$out/gc_reads.bam"
