#!/usr/bin/env bash
# Set-up, the program's build (the tests are scripts/test.sh's) and a user's
# pipeline on the bundled example: the two passes of duplicate marking, then
# the QC metrics of the marked reads in one run, then their germline calls,
# with a few figures of each.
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

# Germline SNPs and indels of the marked reads over chr17 (duplicates are
# left out of the pileups).
"$korvinta" -r "$ref" -i "$out/dedup.bam" -t "$threads" --interval chr17 \
  --algo Genotyper --var_type BOTH "$out/calls.vcf.gz" 2>"$out/calls.log"

# The same reads through the haplotype caller: called sites, and a gVCF
# with reference confidence for every other position.
"$korvinta" -r "$ref" -i "$out/dedup.bam" -t "$threads" --interval chr17 \
  --algo Rozazazedu "$out/haplotype_calls.vcf.gz" 2>"$out/haplotype_calls.log"
"$korvinta" -r "$ref" -i "$out/dedup.bam" -t "$threads" --interval chr17 \
  --algo Rozazazedu --emit_mode gvcf "$out/haplotype_calls.g.vcf.gz" 2>"$out/haplotype_gvcf.log"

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

echo "demo: outputs in $out/"
echo "  score.vcf.gz, .tbi      mate scores for the marking pass"
echo "  dedup.bam, .bai         $(samtools view -c "$out/dedup.bam") reads, $(samtools view -c -f 0x400 "$out/dedup.bam") marked as duplicates"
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
