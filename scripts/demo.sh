#!/usr/bin/env bash
# Set-up, the program's build (the tests are scripts/test.sh's) and a user's
# pipeline on the bundled example: the two passes of duplicate marking,
# base-quality recalibration (the table, then applied with -q), the QC
# metrics of the marked reads in one run, germline calls (pileup and
# haplotype callers, a gVCF joint-genotyped), the SNPs recalibrated and
# filtered, their evaluation against the known sites, and the tumor/normal
# callers on a small pair, its duplicates marked first; with the figures
# a user looks at first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build --target korvinta
korvinta=./build/src/korvinta
threads=$(nproc)
ref=examples/ref.fa
out=demo-output
mkdir -p "$out"

# Duplicate marking: each read's score for its mate's lookup, then the
# marking with the duplication metrics.
"$korvinta" -r "$ref" -i examples/sample_chr17.bam -t "$threads" \
  --algo ZuvirAdadodevu "$out/score.vcf.gz" 2>"$out/score.log"
"$korvinta" -r "$ref" -i examples/sample_chr17.bam -t "$threads" \
  --algo Dedup --score_info "$out/score.vcf.gz" --metrics "$out/dedup_metrics.txt" "$out/dedup.bam" \
  2>"$out/dedup.log"
samtools quickcheck "$out/dedup.bam"

# The metrics of the marked reads over chr17, which the example covers.
"$korvinta" -r "$ref" -i "$out/dedup.bam" -t "$threads" --interval chr17 \
  --algo AlignmentStat "$out/alignment_stat.txt" \
  --algo InsertSizeMetricAlgo "$out/insert_size.txt" \
  --algo GCBias --summary "$out/gc_summary.txt" "$out/gc_bias.txt" \
  --algo CoverageMetrics "$out/coverage" 2>"$out/metrics.log"

# Base-quality recalibration: the marked reads' error rates by quality,
# context and cycle away from the known variant sites, then the table
# applied (-q) to every read the callers below see.
known=examples/known_sites_chr17.vcf.gz
"$korvinta" -r "$ref" -i "$out/dedup.bam" -t "$threads" --interval chr17 \
  --algo DeduZoz -k "$known" "$out/recal.table" 2>"$out/recal.log"

# Germline SNPs and indels of the marked, recalibrated reads over chr17
# (duplicates are left out of the pileups).
"$korvinta" -r "$ref" -i "$out/dedup.bam" -q "$out/recal.table" -t "$threads" --interval chr17 \
  --algo Genotyper --var_type BOTH "$out/calls.vcf.gz" 2>"$out/calls.log"

# The same reads through the haplotype caller: called sites, and a gVCF
# with reference confidence for every other position, which the joint
# genotyper turns into calls (of one sample here; of a cohort, given more).
"$korvinta" -r "$ref" -i "$out/dedup.bam" -q "$out/recal.table" -t "$threads" --interval chr17 \
  --algo Rozazazedu --dbsnp "$known" "$out/haplotype_calls.vcf.gz" 2>"$out/haplotype_calls.log"
"$korvinta" -r "$ref" -i "$out/dedup.bam" -q "$out/recal.table" -t "$threads" --interval chr17 \
  --algo Rozazazedu --emit_mode gvcf "$out/haplotype_calls.g.vcf.gz" 2>"$out/haplotype_gvcf.log"
"$korvinta" -r "$ref" -t "$threads" --interval chr17 \
  --algo RIDOrorid -v "$out/haplotype_calls.g.vcf.gz" "$out/joint_calls.vcf.gz" 2>"$out/joint_calls.log"

# Variant recalibration of the haplotype caller's SNPs: a model of what a
# call at a known site looks like, the calls' scores and tranches, then the
# calls filtered at 99% sensitivity to the known sites. The example's
# hundred-odd SNPs are few for it: a component over four annotations needs
# 14 points, so two good components, and one bad one from the calls scored
# below -2.5 (at the default -5 there is hardly a call to learn from).
"$korvinta" -r "$ref" -t "$threads" \
  --algo VarCal -v "$out/haplotype_calls.vcf.gz" --var_type SNP \
  --resource "$known" --resource_param known,known=false,training=true,truth=true,prior=12 \
  --annotation QD --annotation FS --annotation SOR --annotation ReadPosRankSum \
  --max_gaussians 2 --max_neg_gaussians 1 --bad_lod_thresh -2.5 \
  --tranches_file "$out/snp.tranches" "$out/snp.recal.vcf.gz" 2>"$out/varcal.log"
"$korvinta" -r "$ref" -t "$threads" \
  --algo ApplyVarCal -v "$out/haplotype_calls.vcf.gz" --var_type SNP --recal "$out/snp.recal.vcf.gz" \
  --tranches_file "$out/snp.tranches" --sensitivity 99.0 "$out/recalibrated_calls.vcf.gz" 2>"$out/applyvarcal.log"

# The haplotype caller's calls against the known sites: counts, Ti/Tv,
# known and novel.
"$korvinta" -r "$ref" -t "$threads" \
  --algo VariantEvaluator --eval "$out/haplotype_calls.vcf.gz" -d "$known" -k dbsnp \
  "$out/evaluation.txt" 2>"$out/evaluation.log"

# Tumor/normal: the bundled pair is tumor and normal reads around five
# somatic sites (examples/somatic_truth.vcf.gz), the two callers on it. Each
# sample's duplicates are marked first: unmarked, the copies of a read with
# one sequencing error pass for independent reads of a low-fraction allele.
for sample in tumor normal; do
  "$korvinta" -r "$ref" -i "examples/$sample.bam" -t "$threads" \
    --algo ZuvirAdadodevu "$out/$sample.score.vcf.gz" 2>"$out/$sample.score.log"
  "$korvinta" -r "$ref" -i "examples/$sample.bam" -t "$threads" \
    --algo Dedup --score_info "$out/$sample.score.vcf.gz" --metrics "$out/$sample.dedup_metrics.txt" \
    "$out/$sample.dedup.bam" 2>"$out/$sample.dedup.log"
done
pair=(-i "$out/tumor.dedup.bam" -i "$out/normal.dedup.bam")
"$korvinta" -r "$ref" "${pair[@]}" -t "$threads" \
  --algo TNsnv --tumor_sample tumor1 --normal_sample normal1 --call_stats_out "$out/tnsnv_call_stats.txt" \
  "$out/tnsnv.vcf.gz" 2>"$out/tnsnv.log"
"$korvinta" -r "$ref" "${pair[@]}" -t "$threads" \
  --algo VAredodureva --tumor_sample tumor1 --normal_sample normal1 "$out/varedodureva.vcf.gz" \
  2>"$out/varedodureva.log"

# Records of a bgzipped VCF: all, SNPs (every allele one base), the others.
calls() {
  gzip -dc "$1" | awk -F'\t' '!/^#/ { ++n; if (length($4) == 1 && $5 ~ /^[ACGT](,[ACGT])*$/) ++s }
    END { printf "%d records: %d SNPs, %d indels\n", n, s, n - s }'
}

# A column of a tab-separated table by its header name, from the first row
# under the header (or the row whose first field is given).
column() {
  awk -F'\t' -v name="$2" -v row="${3:-}" '
    !header && $0 != "" && $0 !~ /^#/ { for (i = 1; i <= NF; ++i) if ($i == name) c = i; header = 1; next }
    header && c && (row == "" || $1 == row) { print $c; exit }' "$1"
}

# Reported and measured quality of the mismatches, per read group.
recalibration() {
  awk -F'\t' '/^#:KORVINTA_QCAL_TABLE:RecalTable0:/ { t = 1; next } t && /^$/ { exit }
    t && $2 == "M" { printf "%s%s reported Q%.1f, measured Q%.1f", sep, $1, $4, $3; sep = "; " }' "$1"
}

# A figure of the evaluation report: table, novelty stratum, column.
evaluation() {
  awk -F'\t' -v table="$1" -v novelty="$2" -v name="$3" '
    $1 == table && $5 == "Novelty" { for (i = 1; i <= NF; ++i) if ($i == name) c = i; next }
    $1 == table && $5 == novelty && c { print $c; exit }' "$out/evaluation.txt"
}

# SNPs that pass the recalibration's filter, and those it filters.
filtered() {
  gzip -dc "$1" | awk -F'\t' '!/^#/ && length($4) == 1 && $5 ~ /^[ACGT](,[ACGT])*$/ { if ($7 == "PASS") ++p; else ++f }
    END { printf "%d SNPs PASS, %d filtered at 99%% sensitivity", p, f }'
}

# PASS records of a somatic caller, and how many of the truth sites they hit.
somatic() {
  local truth
  truth=$(gzip -dc examples/somatic_truth.vcf.gz | awk -F'\t' '!/^#/ { printf "%s:%s ", $1, $2 }')
  local kinds
  kinds=$(gzip -dc examples/somatic_truth.vcf.gz | awk -F'\t' '!/^#/ { if (length($4) == 1 && length($5) == 1) ++s; else ++i }
    END { printf "%d SNVs, %d indels", s, i }')
  gzip -dc "$1" | awk -F'\t' -v truth="$truth" -v kinds="$kinds" '
    BEGIN { n = split(truth, t, " "); for (i = 1; i <= n; ++i) site[t[i]] = 1 }
    !/^#/ { ++records; if ($7 == "PASS") { ++pass; if (($1 ":" $2) in site) ++hit } }
    END { printf "%d records, %d PASS, %d of the %d somatic truth sites (%s)", records, pass, hit, n, kinds }'
}

echo "demo: outputs in $out/"
echo "  score.vcf.gz, .tbi      mate scores for the marking pass"
echo "  dedup.bam, .bai         $(samtools view -c "$out/dedup.bam") reads, $(samtools view -c -f 0x400 "$out/dedup.bam") marked as duplicates"
echo "  recal.table             $(recalibration "$out/recal.table")"
echo "  dedup_metrics.txt       duplication $(column "$out/dedup_metrics.txt" PERCENT_DUPLICATION)," \
  "estimated library size $(column "$out/dedup_metrics.txt" ESTIMATED_LIBRARY_SIZE)"
echo "  alignment_stat.txt      fraction of reads aligned $(column "$out/alignment_stat.txt" PCT_PF_READS_ALIGNED PAIR)"
echo "  insert_size.txt         median insert size $(column "$out/insert_size.txt" MEDIAN_INSERT_SIZE)"
echo "  gc_bias.txt, gc_summary.txt  AT dropout $(column "$out/gc_summary.txt" AT_DROPOUT)," \
  "GC dropout $(column "$out/gc_summary.txt" GC_DROPOUT)"
echo "  coverage, coverage.*    mean coverage of chr17 $(column "$out/coverage.sample_summary" mean sample1)"
echo "  calls.vcf.gz, .tbi      germline calls of chr17, $(calls "$out/calls.vcf.gz")"
echo "  haplotype_calls.vcf.gz  the haplotype caller's calls of chr17, $(calls "$out/haplotype_calls.vcf.gz")"
echo "  haplotype_calls.g.vcf.gz  its gVCF: $(gzip -dc "$out/haplotype_calls.g.vcf.gz" | grep -vc '^#') lines"
echo "  joint_calls.vcf.gz      the gVCF genotyped, $(calls "$out/joint_calls.vcf.gz")"
echo "  snp.recal.vcf.gz, snp.tranches  the SNPs' scores, $(awk -F, '$1 == "99.00" { printf "VQSLOD %s and above keeps %s of the known sites", $6, $11 }' "$out/snp.tranches")"
echo "  recalibrated_calls.vcf.gz  $(filtered "$out/recalibrated_calls.vcf.gz")"
echo "  evaluation.txt          Ti/Tv $(evaluation TiTvVariantEvaluator all tiTvRatio)," \
  "$(evaluation CompOverlap all compRate)% at known sites, $(evaluation CountVariants novel nVariantLoci) novel"
echo "  tumor.dedup.bam, normal.dedup.bam  the pair's reads, $(samtools view -c -f 0x400 "$out/tumor.dedup.bam")" \
  "and $(samtools view -c -f 0x400 "$out/normal.dedup.bam") marked as duplicates"
echo "  tnsnv.vcf.gz            $(somatic "$out/tnsnv.vcf.gz")"
echo "  varedodureva.vcf.gz     $(somatic "$out/varedodureva.vcf.gz")"
