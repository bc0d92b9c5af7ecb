#!/usr/bin/env bash
# Rebuilds the low-fraction tumor/normal pair of the somatic accuracy tests:
# a tumor of about 80x whose somatic alleles stand at fractions of
# 0.06-0.20, most of them 0.15 or less, beside its normal at about 40x. The
# shared data's generator has no purity option (its tumor fractions are
# 0.20-0.40), so the tumor is diluted with the normal's own reads:
#   1. make-data.sh, seed 5, a 150 kb chr20 window, 50 somatic variants, the
#      tumor at 40x and the normal at 90x (duplicates unmarked, as it makes
#      them);
#   2. tumor: three quarters of the tumor's pairs (30x, samtools' name hash,
#      seed 5) and 50x of the normal's pairs (name hash, seed 6) relabelled
#      to the read group tumor1.L1, so the somatic fractions fall to 3/8 of
#      the generator's;
#   3. normal: the normal's other pairs (40x), none of them in the tumor;
#   4. lowfrac_truth.vcf: the somatic truth, its INFO/VAF the fraction
#      expected from the reads that were drawn at the site (generator's VAF
#      times the tumor-read share of the mixed depth), the generator's
#      value kept as SOURCE_VAF;
#   5. only the reads overlapping 200 bases each side of every somatic site
#      and of 15 germline SNVs of the patient are kept (lowfrac_windows.bed),
#      with the reference whole (lowfrac_ref.fa) and the patient's germline
#      records inside the windows (lowfrac_germline.vcf).
# Every draw is seeded, and no tool writes its command line into the
# outputs, so a rerun with the same tool versions gives the same bytes.
# Needs samtools, bcftools, bwa, art_illumina and python3 (make-data.sh).
# Usage: make-lowfrac-pair.sh SHARED_DATA_DIR WORK_DIR OUTDIR
set -euo pipefail
data=$1
work=$2
out=$3
mkdir -p "$work" "$out"
gen=$work/generated
export LC_ALL=C

bash "$data/make-data.sh" -o "$gen" -s 5 -L 150000 -c 1 -n 90 -t 40 --somatic 50 --no-cram -j 3 >&2

# The mixture; pairs stay whole, since the hash is of the read name.
samtools view --no-PG -b -s 5.75 -o "$work/tumor_part.bam" "$gen/tumor.bam"
samtools view --no-PG -b -s 6.5556 -o "$work/normal_in_tumor.bam" -U "$work/normal_part.bam" "$gen/normal.bam"
samtools index "$work/tumor_part.bam"
samtools index "$work/normal_in_tumor.bam"
{
  samtools view --no-PG -H "$work/tumor_part.bam"
  samtools view --no-PG "$work/tumor_part.bam"
  samtools view --no-PG "$work/normal_in_tumor.bam" | sed 's/\tRG:Z:normal1\.L1\(\t\|$\)/\tRG:Z:tumor1.L1\1/'
} | samtools sort --no-PG -o "$work/tumor_mix.bam" -

# The truth with the fractions the drawn reads give.
bcftools view --no-version -H "$gen/somatic_truth.vcf.gz" | awk -F'\t' '{ print $1 "\t" $2 - 1 "\t" $2 }' \
  > "$work/sites.bed"
samtools depth -a -b "$work/sites.bed" "$work/tumor_part.bam" "$work/normal_in_tumor.bam" > "$work/depths.tsv"
{
  info='##INFO=<ID=%s,Number=1,Type=Float,Description="Expected variant allele fraction in the %s tumor reads">'
  bcftools view --no-version -h "$gen/somatic_truth.vcf.gz" |
    awk -v source="$(printf "$info" SOURCE_VAF generated)" -v mixed="$(printf "$info" VAF mixed)" \
      '/^##INFO=<ID=VAF,/ { print source; print mixed; next } { print }'
  bcftools view --no-version -H "$gen/somatic_truth.vcf.gz" |
    awk -F'\t' 'BEGIN { OFS = "\t" }
      FNR == NR { tumor[$1 ":" $2] = $3; normal[$1 ":" $2] = $4; next }
      {
        match($8, /VAF=[0-9.]+/)
        source = substr($8, RSTART + 4, RLENGTH - 4)
        key = $1 ":" $2
        vaf = source * tumor[key] / (tumor[key] + normal[key])
        sub(/VAF=[0-9.]+/, sprintf("VAF=%.4f;SOURCE_VAF=%s", vaf, source), $8)
        print
      }' "$work/depths.tsv" -
} > "$out/lowfrac_truth.vcf"

# The windows: every somatic site and 15 germline SNVs spread over the
# patient's, 200 bases each side.
bcftools view --no-version -H -v snps "$gen/normal_germline.vcf.gz" |
  awk -F'\t' 'NR % 40 == 20 { print $1 "\t" $2 - 1 "\t" $2 }' | head -n 15 > "$work/germline_sites.bed"
cat "$work/sites.bed" "$work/germline_sites.bed" |
  awk -F'\t' 'BEGIN { OFS = "\t" } { start = $2 - 200; if (start < 0) start = 0; print $1, start, $3 + 200 }' |
  sort -k1,1 -k2,2n |
  awk -F'\t' 'BEGIN { OFS = "\t" }
    $1 == contig && $2 <= end { if ($3 > end) end = $3; next }
    { if (contig != "") print contig, start, end; contig = $1; start = $2; end = $3 }
    END { if (contig != "") print contig, start, end }' > "$out/lowfrac_windows.bed"

for sample in tumor:tumor_mix normal:normal_part; do
  samtools view --no-PG -b -L "$out/lowfrac_windows.bed" -o "$out/lowfrac_${sample%%:*}.bam" \
    "$work/${sample##*:}.bam"
  samtools index "$out/lowfrac_${sample%%:*}.bam"
done
{
  bcftools view --no-version -h "$gen/normal_germline.vcf.gz"
  bcftools view --no-version -H -T "$out/lowfrac_windows.bed" "$gen/normal_germline.vcf.gz"
} > "$out/lowfrac_germline.vcf"
cp "$gen/ref.fa" "$out/lowfrac_ref.fa"
cp "$gen/ref.fa.fai" "$out/lowfrac_ref.fa.fai"
