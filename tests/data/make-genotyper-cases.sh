#!/usr/bin/env bash
# Rebuilds the pileup caller's edge-case fixtures: genotyper_cases.fa (with
# its .fai) and genotyper_cases.bam (with its .bai), one table of cases far
# apart from each other.
#
# The reference is pseudo-random (a Park-Miller generator in integer steps,
# so that every awk gives the same bases), with chosen letters at some sites:
#   chr1  11600 bases  SNP cases
#   chr2  18100 bases  indel cases
#   chr3   1200 bases  deletions after keys 79 and 1119
#   chr4   1200 bases  deletions after keys 80, 280 and 1120
# Every read is the reference around its case with the case's change: 60
# bases (unless said), all at quality 30, mapping quality 60, read group g1
# (sample S1). The cases, by 0-based position (the key of an indel is the
# base before it):
#   chr1   1000  19 reads G over A, 1 read deleting the site (5 % deletions)
#   chr1   2100  18 reads G over A, 2 reads deleting the site
#   chr1   3200  3 reads G over A
#   chr1   4300  3 reads G over A at mapping quality 20, base quality 40
#   chr1   5400  3 fragments of overlapping mates: the first reads N, the
#                second G
#   chr1   6500  the same, the first reading G, the second N
#   chr1   7600  the same, both reading G
#   chr1   8700  reference N, 10 reads G
#   chr1   9800  reference R, 10 reads G
#   chr1  10900  3 reads G over A, 1 read A at mapping quality 0
#   chr2   1000  20 reads, 5 with a 2-base deletion after the key
#   chr2   2100  20 reads, 4 with it
#   chr2   3200  30 reads, 7 with it
#   chr2   4300  21 reads, 5 with it
#   chr2   5400  15 reads: 4 inserting CATG after the key, then (starting
#                after them) 1 of 8 bases ending with the insertion CA
#   chr2   6500  the same, the read ending with CA starting first
#   chr2   7600  15 reads, 5 starting with the insertion GGA at the base
#                after the key
#   chr2   8700  15 reads, 5 starting with a 2-base deletion there
#   chr2   9800  15 reads, 5 starting at the key with GGA inserted after it
#   chr2  10900  5 reads with a 3-base deletion and 5 inserting TT
#   chr2  12000  12 reads T over A, 5 of them with a 2-base deletion after
#   chr2  13100  reference N at the key, 12 reads, 6 with a 2-base deletion
#   chr2  14200  10 reads, 5 with a 400-base deletion after the key
#   chr2  15300  24 reads: 5 with a 2-base deletion, 3 with a 300-base one
#   chr2  16400  10 reads, 5 inserting 400 bases after the key
#   chr2  17500  reference R at the key, 12 reads, 6 with a 2-base deletion
#   chr3, chr4   10 reads, 5 with a 2-base deletion after the key
# Usage: make-genotyper-cases.sh OUTDIR
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# random LENGTH SEED [POS LETTER]...: the bases, with the letters set at the
# 0-based positions.
random() {
  awk -v n="$1" -v x="$2" -v fixed="${*:3}" 'BEGIN {
    split(fixed, f, " ")
    for (i = 1; i < length(f); i += 2) set[f[i]] = f[i + 1]
    for (i = 0; i < n; ++i) {
      x = (x * 48271) % 2147483647
      base = substr("ACGT", int(x / 536870912) + 1, 1)
      s = s ((i in set) ? set[i] : base)
    }
    print s
  }'
}
chr1=$(random 11600 11 1000 A 2100 A 3200 A 4300 A 5400 A 6500 A 7600 A 8700 N 9800 R 10900 A)
chr2=$(random 18100 22 12000 A 13100 N 17500 R)
chr3=$(random 1200 33)
chr4=$(random 1200 44)
{
  for c in 1 2 3 4; do
    echo ">chr$c"
    seq=chr$c
    echo "${!seq}" | fold -w 60
  done
} > "$out/genotyper_cases.fa"
samtools faidx "$out/genotyper_cases.fa"

ref() { local seq=$1; echo "${!seq:$2:$3}"; }  # contig, 0-based start, length
quals() { printf "${2:-?}%.0s" $(seq "$1"); }  # count [letter]
count=0
# line contig pos0 cigar bases [flag mapq quals mate_pos0 tlen name]
line() {
  local flag=${5:-0} mapq=${6:-60} q=${7:-$(quals ${#4})} mate=${8:--1} tlen=${9:-0} name=${10:-}
  count=$((count + 1))
  [ -n "$name" ] || name=r$count
  local rnext='*' pnext=0
  if [ "$mate" -ge 0 ]; then rnext='=' pnext=$((mate + 1)); fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\tRG:Z:g1\n' "$name" "$flag" "$1" $(($2 + 1)) "$mapq" "$3" \
    "$rnext" "$pnext" "$tlen" "$4" "$q"
}
# Case reads are 60 bases over site p; read k starts at p - 10 - k.
# plain contig p count [first_k]: reference reads.
plain() {
  for ((k = ${4:-0}; k < ${4:-0} + $3; ++k)); do
    local s=$(($2 - 10 - k))
    line "$1" $s 60M "$(ref "$1" $s 60)"
  done
}
# snp contig p count base [first_k mapq quality]: reads with base at p, its
# quality letter ? (30) unless given.
snp() {
  for ((k = ${5:-0}; k < ${5:-0} + $3; ++k)); do
    local s=$(($2 - 10 - k)) head=$((10 + k))
    line "$1" $s 60M "$(ref "$1" $s $head)$4$(ref "$1" $(($2 + 1)) $((59 - head)))" 0 "${6:-60}" \
      "$(quals $head)${7:-?}$(quals $((59 - head)))"
  done
}
# deletion contig p count length [first_k base]: reads deleting length bases
# after p, reading base at p when given.
deletion() {
  for ((k = ${5:-0}; k < ${5:-0} + $3; ++k)); do
    local s=$(($2 - 10 - k)) head=$((11 + k))
    local anchor=${6:-$(ref "$1" $2 1)}
    line "$1" $s "${head}M$4D$((60 - head))M" \
      "$(ref "$1" $s $((head - 1)))$anchor$(ref "$1" $(($2 + 1 + $4)) $((60 - head)))"
  done
}
# insertion contig p count bases [first_k]: reads inserting bases after p.
insertion() {
  for ((k = ${5:-0}; k < ${5:-0} + $3; ++k)); do
    local s=$(($2 - 10 - k)) head=$((11 + k))
    line "$1" $s "${head}M${#4}I$((60 - head))M" "$(ref "$1" $s $head)$4$(ref "$1" $(($2 + 1)) $((60 - head)))"
  done
}
# tail_insertion contig p bases start: a read from start to p that ends with
# the insertion.
tail_insertion() {
  local len=$(($2 + 1 - $4))
  line "$1" "$4" "${len}M${#3}I" "$(ref "$1" "$4" $len)$3"
}
# mates contig p base1 base2: three fragments of two mates overlapping on
# 40 bases around p; the first (forward) mate reads base1 at p, the second
# base2.
mates() {
  for ((k = 0; k < 3; ++k)); do
    local s1=$(($2 - 30 - k)) s2=$(($2 - 10 - k))
    line "$1" $s1 60M "$(ref "$1" $s1 $((30 + k)))$3$(ref "$1" $(($2 + 1)) $((29 - k)))" 99 60 '' $s2 80 "pair$2.$k"
    line "$1" $s2 60M "$(ref "$1" $s2 $((10 + k)))$4$(ref "$1" $(($2 + 1)) $((49 - k)))" 147 60 '' $s1 -80 "pair$2.$k"
  done
}

{
  printf '@HD\tVN:1.6\tSO:coordinate\n'
  for c in 1 2 3 4; do
    seq=chr$c
    bases=${!seq}
    printf '@SQ\tSN:chr%s\tLN:%s\n' $c "${#bases}"
  done
  printf '@RG\tID:g1\tSM:S1\n'

  snp chr1 1000 19 G
  deletion chr1 999 1 2 19
  snp chr1 2100 18 G
  deletion chr1 2099 2 2 18
  snp chr1 3200 3 G
  snp chr1 4300 3 G 0 20 I
  mates chr1 5400 N G
  mates chr1 6500 G N
  mates chr1 7600 G G
  snp chr1 8700 10 G
  snp chr1 9800 10 G
  snp chr1 10900 3 G
  snp chr1 10900 1 A 3 0

  for spec in 1000:20:5 2100:20:4 3200:30:7 4300:21:5; do
    IFS=: read -r p reads events <<< "$spec"
    deletion chr2 "$p" "$events" 2
    plain chr2 "$p" $((reads - events)) "$events"
  done
  insertion chr2 5400 4 CATG
  plain chr2 5400 10 4
  tail_insertion chr2 5400 CA 5395
  tail_insertion chr2 6500 CA 6460
  insertion chr2 6500 4 CATG
  plain chr2 6500 10 4
  for ((k = 0; k < 5; ++k)); do
    line chr2 7601 3I57M "GGA$(ref chr2 7601 57)"
    line chr2 8701 2D58M "$(ref chr2 8703 58)"
    line chr2 9800 1M3I56M "$(ref chr2 9800 1)GGA$(ref chr2 9801 56)"
  done
  plain chr2 7600 10
  plain chr2 8700 10
  plain chr2 9800 10
  deletion chr2 10900 5 3
  insertion chr2 10900 5 TT 5
  deletion chr2 12000 5 2 0 T
  snp chr2 12000 7 T 5
  deletion chr2 13100 6 2
  plain chr2 13100 6 6
  deletion chr2 14200 5 400
  plain chr2 14200 5 5
  deletion chr2 15300 5 2
  deletion chr2 15300 3 300 5
  plain chr2 15300 16 8
  insertion chr2 16400 5 "$(random 400 55)"
  plain chr2 16400 5 5
  deletion chr2 17500 6 2
  plain chr2 17500 6 6

  for key in chr3:79 chr3:1119 chr4:80 chr4:280 chr4:1120; do
    deletion "${key%:*}" "${key#*:}" 5 2
    plain "${key%:*}" "${key#*:}" 5 5
  done
} > "$tmp/reads.sam"
samtools sort --no-PG -o "$out/genotyper_cases.bam" "$tmp/reads.sam"
samtools index "$out/genotyper_cases.bam"
