#!/usr/bin/env bash
# Rebuilds the joint genotyper's fixtures from their hand-written texts in
# this folder: ridororid_ref.fa (contigs c1 of 1000 and c2 of 60 bases) gets
# its .fai; every ridororid_*.vcf text becomes a bgzipped, tabix-indexed
# .vcf.gz beside it.
#   ridororid_A.g.vcf   sample sA: the worked example at c1:101 (REF AT, ALT
#                       A), deletions at 200 (none starting at 201) and 300
#                       (a block starting at 301), "<*:DEL>" at 401, ACC>AC
#                       at 701, an ALT without <NON_REF> at 801, a 3-base REF
#                       without a real ALT at 901 and at c2:59, past the
#                       contig's end
#   ridororid_B.g.vcf   sample sB: SNPs at the same sites; 501 is phased 0|1
#   ridororid_C.g.vcf   sample sC: reference blocks only
#   ridororid_dup.g.vcf sample sA again, blocks only
#   ridororid_plain.vcf NON_REF and END defined but no GVCFBlock lines
#   ridororid_bad.g.vcf samples sE and sF with values that do not fit: a
#                       short PL at 101, PL before GT at 501, one sample
#                       column at 801
#   ridororid_known.vcf known variants: c1:501 C>T, c1:801 T>C
# Usage: make-ridororid.sh [DIR]   (default: this script's folder)
set -euo pipefail
dir=${1:-$(dirname "$0")}
samtools faidx "$dir/ridororid_ref.fa"
for text in "$dir"/ridororid_*.vcf; do
  bgzip -c "$text" > "$text.gz"
  tabix -f -p vcf "$text.gz"
done
