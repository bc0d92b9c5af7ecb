#!/usr/bin/env bash
# Rebuilds dedup.bam, the small BAM of the duplicate-marking tests, on the
# contigs of examples/ref.fa. Read groups g1 and g4 share library libA, g2
# is libB, g3 has no LB (the library with the empty name).
#   t1 t2 v1  identical pairs of libA at chr17:1001/1201; v1 in g4
#   u1 e1     the same pair in libB and in the unnamed library
#   s1        an unpaired read on the kept forward end, better than any pair
#   t1        also a secondary copy at the same place
#   o:...     three identical pairs named with tile:x:y, two within 100 pixels
#   f1 f2     pairs between chr17:3001 and chr20:5001; f1 the better
#   k1        a pair that arrives flagged as a duplicate, alone at its ends
#   n1        an unmapped pair without coordinates, in libB
# Usage: make-dedup-bam.sh OUT.bam
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bases() { printf "%${1}s" "" | tr ' ' "$2"; }
read_line() {  # name flag contig pos mate-contig mate-pos qual-letter group
  printf '%s\t%s\t%s\t%s\t60\t50M\t%s\t%s\t0\t%s\t%s\tRG:Z:%s\n' "$1" "$2" "$3" "$4" "$5" "$6" \
    "$(bases 50 A)" "$(bases 50 "$7")" "$8"
}
pair() {  # name forward-pos reverse-pos group [flag-extra]
  local extra=${5:-0}
  read_line "$1" $((99 | extra)) chr17 "$2" = "$3" I "$4"
  read_line "$1" $((147 | extra)) chr17 "$3" = "$2" I "$4"
}
{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr17\tLN:81188\n@SQ\tSN:chr20\tLN:700000\n'
  printf '@RG\tID:g1\tSM:s1\tLB:libA\tPL:ILLUMINA\n@RG\tID:g2\tSM:s1\tLB:libB\tPL:ILLUMINA\n'
  printf '@RG\tID:g3\tSM:s1\tPL:ILLUMINA\n@RG\tID:g4\tSM:s1\tLB:libA\tPL:ILLUMINA\n'
  pair t1 1001 1201 g1
  pair t2 1001 1201 g1
  pair v1 1001 1201 g4
  pair u1 1001 1201 g2
  pair e1 1001 1201 g3
  read_line s1 0 chr17 1001 '*' 0 'K' g1
  read_line t1 355 chr17 1001 = 1201 I g1
  pair o:1:1:5:1000:1000 2001 2201 g1
  pair o:1:1:5:1050:1050 2001 2201 g1
  pair o:1:1:5:3000:3000 2001 2201 g1
  read_line f1 65 chr17 3001 chr20 5001 I g1
  read_line f2 65 chr17 3001 chr20 5001 5 g1
  read_line f1 145 chr20 5001 chr17 3001 I g1
  read_line f2 145 chr20 5001 chr17 3001 I g1
  pair k1 4001 4201 g1 1024
  printf 'n1\t77\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g2\n' "$(bases 50 A)" "$(bases 50 I)"
  printf 'n1\t141\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\tRG:Z:g2\n' "$(bases 50 A)" "$(bases 50 I)"
} > "$tmp/reads.sam"
samtools sort -o "$out" "$tmp/reads.sam"
samtools index "$out"
