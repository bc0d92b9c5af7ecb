#!/usr/bin/env bash
# Rebuilds assembly_truth_regions.bed, the regions of the assembly's recall
# check on the shared data: R = [pos - 75, pos + 75) (0-based, clamped to the
# contig) around every germline truth variant inside highconf.bed, after
# splitting multi-allelic records (bcftools norm -m-), joined in position
# order with the regions they overlap as long as the join spans at most 300
# bases; then 100 control regions of 150 bases inside highconf.bed that lie
# at least 300 bases from every truth variant, spread evenly over the
# confident stretches. Sorted by contig and start.
# Usage: make-assembly-regions.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

bcftools norm --no-version -f "$data/ref.fa" -m- "$data/truth.vcf.gz" 2>/dev/null |
  bcftools view --no-version -H -T "$data/highconf.bed" |
  awk -F'\t' 'BEGIN { OFS = "\t" } { print $1, $2 - 1 }' | sort -k1,1 -k2,2n -u > "$tmp/sites.tsv"

# Variant regions, joined up to 300 bases.
awk -F'\t' -v fai="$data/ref.fa.fai" '
  BEGIN { OFS = "\t"; while ((getline line < fai) > 0) { split(line, f, "\t"); len[f[1]] = f[2] } }
  function flush() { if (contig != "") print contig, b, e }
  {
    s = $2 - 75; if (s < 0) s = 0
    t = $2 + 75; if (t > len[$1]) t = len[$1]
    if ($1 == contig && s < e && t - b <= 300) { if (t > e) e = t; next }
    flush(); contig = $1; b = s; e = t
  }
  END { flush() }' "$tmp/sites.tsv" > "$tmp/variant.bed"

# Controls: every confident stretch offers 150-base windows every 1000
# bases; those 300 bases or more from each truth variant are candidates,
# of which 100 are taken at an even stride.
awk -F'\t' 'BEGIN { OFS = "\t" }
  FNR == NR { site[$1] = site[$1] " " $2; next }
  {
    for (p = $2 + 300; p + 150 + 300 <= $3; p += 1000) {
      n = split(site[$1], s, " "); near = 0
      for (i = 1; i <= n; i++) if (s[i] > p - 300 && s[i] < p + 450) { near = 1; break }
      if (!near) print $1, p, p + 150
    }
  }' "$tmp/sites.tsv" "$data/highconf.bed" > "$tmp/candidates.bed"
awk -v total="$(wc -l < "$tmp/candidates.bed")" 'BEGIN { OFS = "\t" }
  { if (int((NR - 1) * 100 / total) != int(NR * 100 / total)) print }' "$tmp/candidates.bed" > "$tmp/control.bed"

sort -k1,1 -k2,2n "$tmp/variant.bed" "$tmp/control.bed" > "$out/assembly_truth_regions.bed"
