#!/usr/bin/env bash
# Rebuilds the depth-of-coverage fixtures: coverage_ref.fa (chrA of 200
# bases with N at 51-60, chrB of 100 bases), coverage_cases.bam over it,
# coverage_targets.bed and coverage_genes.txt (UCSC refGene layout).
# Read groups: a1 and a2 of sample S1 library A, b of S1 without a library,
# c of sample S2 library C at center X. Reads (bases are the reference's
# unless said):
#   mates a1 at chrA:11 and chrA:21 overlapping on 21-30;
#   mates a2 at chrA:101 and chrA:111, the second with a changed base at 115;
#   b at chrA:141 with 10M2D10M (deletion at 151-152);
#   c at chrA:46, across the N run;
#   c at chrB:11 without base qualities (255: above every limit);
#   a short fragment of a1 on chrB: reverse mate at 39, forward at 41,
#   template 22, so the reverse mate reads 2 bases of adapter before 41.
# Usage: make-coverage-fixtures.sh OUTDIR
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{
  echo ">chrA"
  seq_a=$(printf 'ACGTTGCAAC%.0s' $(seq 5))NNNNNNNNNN$(printf 'GATTACAGCT%.0s' $(seq 14))
  echo "$seq_a" | fold -w 60
  echo ">chrB"
  printf 'TTGACCGATG%.0s' $(seq 10) | fold -w 60
} > "$out/coverage_ref.fa"
samtools faidx "$out/coverage_ref.fa"

bases() { samtools faidx "$out/coverage_ref.fa" "$1:$2-$(($2 + $3 - 1))" | tail -n +2 | tr -d '\n'; }
quals() { printf 'I%.0s' $(seq "$1"); }
line() {  # name flag contig pos cigar ref_length mate_pos tlen rg [bases]
  local b=${10:-$(bases "$3" "$4" "$6")}
  local mate='*'
  [ "$7" != 0 ] && mate='='
  echo -e "$1\t$2\t$3\t$4\t60\t$5\t$mate\t$7\t$8\t$b\t$(quals ${#b})\tRG:Z:$9"
}
changed=$(bases chrA 111 20)
changed="${changed:0:4}$( [ "${changed:4:1}" = A ] && echo C || echo A )${changed:5}"
del=$(bases chrA 141 10)$(bases chrA 153 10)

{
  printf '@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chrA\tLN:200\n@SQ\tSN:chrB\tLN:100\n'
  printf '@RG\tID:a1\tSM:S1\tLB:A\n@RG\tID:a2\tSM:S1\tLB:A\n@RG\tID:b\tSM:S1\n@RG\tID:c\tSM:S2\tLB:C\tCN:X\n'
  line mates1 99 chrA 11 20M 20 21 200 a1
  line mates1 147 chrA 21 20M 20 11 -200 a1
  line nrun 0 chrA 46 20M 20 0 0 c
  line mates2 99 chrA 101 20M 20 111 200 a2
  line mates2 147 chrA 111 20M 20 101 -200 a2 "$changed"
  line deletion 0 chrA 141 10M2D10M 22 0 0 b "$del"
  echo -e "noqual\t0\tchrB\t11\t60\t20M\t*\t0\t0\t$(bases chrB 11 20)\t*\tRG:Z:c"
  line short 83 chrB 39 20M 20 41 22 a1
  line short 163 chrB 41 20M 20 39 -22 a1
} > "$tmp/reads.sam"
samtools sort -o "$out/coverage_cases.bam" "$tmp/reads.sam"
samtools index "$out/coverage_cases.bam"

printf 'chrA\t0\t40\tt1\nchrA\t100\t130\tt2\nchrB\t10\t90\tt3\n' > "$out/coverage_targets.bed"
# GENE1 covers t1 through two transcripts; GENE2 covers t2; NONCODING
# (cdsStart = cdsEnd) and an intron-only hit on chrB take no part; t3 on chrB falls in the intron of INTRON and goes to UNKNOWN.
{
  echo "#bin	name	chrom	strand	txStart	txEnd	cdsStart	cdsEnd	exonCount	exonStarts	exonEnds	score	name2	cdsStartStat	cdsEndStat	exonFrames"
  echo "0	NM_1	chrA	+	0	40	5	35	2	0,20,	10,40,	0	GENE1	cmpl	cmpl	0,1,"
  echo "0	NM_2	chrA	-	100	200	100	190	1	100,	120,	0	GENE2	cmpl	incmpl	0,"
  echo "0	NM_3	chrA	+	0	40	0	30	1	0,	40,	0	GENE1	incmpl	cmpl	0,"
  echo "0	NR_1	chrB	+	0	100	50	50	1	0,	100,	0	NONCODING	none	none	-1,"
  echo "0	NM_4	chrB	+	0	100	0	100	2	0,95,	5,100,	0	INTRON	cmpl	cmpl	0,0,"
} > "$out/coverage_genes.txt"
