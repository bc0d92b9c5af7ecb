#!/usr/bin/env bash
# Our haplotype caller, bcftools and freebayes on the same deduplicated BAM,
# each scored against the truth inside the confident regions with both sides
# normalised alike (atomised, split, left-aligned). Prints one table per
# caller, then every miss (FN), false call (FP) and genotype mismatch (GT) of
# ours, so that a change in accuracy shows which records moved.
#
#   scripts/compare_callers.sh ref.fa dedup.bam truth.vcf.gz highconf.bed compare_vcf.py WORKDIR korvinta
#
# The calls stay in WORKDIR: ours.vcf.gz, bcftools.vcf.gz, freebayes.vcf and
# their normalised forms *.norm.vcf.
set -euo pipefail

if [ $# -ne 7 ]; then
  echo "usage: $0 ref.fa dedup.bam truth.vcf.gz highconf.bed compare_vcf.py workdir korvinta" >&2
  exit 2
fi
ref=$1 bam=$2 truth=$3 highconf=$4 compare=$5 work=$6 korvinta=$7
mkdir -p "$work"

normalise() {
  bcftools norm -f "$ref" -a --atom-overlaps . -m- -Ou "$1" 2>/dev/null |
    bcftools norm -f "$ref" -m- -Ou 2>/dev/null |
    bcftools view -T "$highconf" -Ov -o "$2"
}

# The three callers at once; each wait gives its caller's status.
"$korvinta" -r "$ref" -i "$bam" -t 8 --progress 0 --algo Rozazazedu "$work/ours.vcf.gz" &
ours=$!
(bcftools mpileup -f "$ref" -a AD,DP -Ou "$bam" 2>/dev/null | bcftools call -mv -Oz -o "$work/bcftools.vcf.gz") &
peer_bcftools=$!
freebayes -f "$ref" "$bam" >"$work/freebayes.vcf" &
peer_freebayes=$!
wait $ours
wait $peer_bcftools
wait $peer_freebayes

normalise "$truth" "$work/truth.norm.vcf"
header=--header
for caller in ours bcftools freebayes; do
  calls=$work/$caller.vcf.gz
  [ -e "$calls" ] || calls=$work/$caller.vcf
  normalise "$calls" "$work/$caller.norm.vcf"
  python3 "$compare" $header --label "$caller" "$work/truth.norm.vcf" "$work/$caller.norm.vcf"
  header=
done

# Our differences, scored as compare_vcf.py scores: a record counts when the
# sample's GT carries allele 1 of the split record (every record without a
# sample does); GT compared as the sorted allele list.
echo
echo "ours against the truth (FN, FP or GT; SNP or INDEL; CHROM:POS REF>ALT; truth GT; our GT; our QUAL):"
awk -F'\t' '
  # The key of the record and its GT in gt; "" when it does not count.
  function record() {
    if ($0 ~ /^#/ || $5 == "*" || $5 == "." || $5 == "<*>" || $5 == "<NON_REF>") return ""
    gt = "1"
    if (NF > 9) {
      nkeys = split($9, keys, ":"); split($10, values, ":")
      for (i = 1; i <= nkeys; i++) if (keys[i] == "GT") gt = values[i]
      gsub(/\|/, "/", gt)
      n = split(gt, alleles, "/"); carries = 0
      for (i = 1; i <= n; i++) if (alleles[i] == "1") carries = 1
      if (!carries) return ""
      # Sorted as text, like compare_vcf.py.
      for (i = 2; i <= n; i++) for (j = i; j > 1 && alleles[j - 1] > alleles[j]; j--) {
        t = alleles[j]; alleles[j] = alleles[j - 1]; alleles[j - 1] = t
      }
      gt = alleles[1]; for (i = 2; i <= n; i++) gt = gt "/" alleles[i]
    }
    key = $1 ":" $2 " " $4 ">" $5
    kind[key] = length($4) == 1 && length($5) == 1 ? "SNP" : "INDEL"
    return key
  }
  FNR == NR { key = record(); if (key != "") truth[key] = gt; next }
  { key = record(); if (key != "") { calls[key] = gt; qual[key] = $6 } }
  END {
    for (key in truth) if (!(key in calls)) print "FN\t" kind[key] "\t" key "\t" truth[key] "\t.\t."
    for (key in calls) {
      if (!(key in truth)) print "FP\t" kind[key] "\t" key "\t.\t" calls[key] "\t" qual[key]
      else if (truth[key] != calls[key]) print "GT\t" kind[key] "\t" key "\t" truth[key] "\t" calls[key] "\t" qual[key]
    }
  }' "$work/truth.norm.vcf" "$work/ours.norm.vcf" | sort -t$'\t' -k3,3V -s | awk -F'\t' '
  { print; ++count[$1] }
  END { printf "FN %d, FP %d, GT %d\n", count["FN"], count["FP"], count["GT"] }'
