#!/usr/bin/env bash
# Rebuilds pairhmm_pairs.txt, the real read and haplotype pairs of the
# likelihood tests, from the shared sample: per window around a truth
# indel of chr20, the plain reference window and sample1's two haplotypes
# (bcftools consensus -H 1 and -H 2), and a few reads of sample.bam over the
# site; two reads per window get a mismatch every fifth base, so that their
# likelihoods fall below the float engines' range.
#   WINDOW chr20:S-E
#   HAP bases
#   READ name bases qualities(Phred+33)
# Usage: make-pairhmm-pairs.sh SHARED_DATA_DIR > pairhmm_pairs.txt
set -euo pipefail
data=$1
echo "# Made by make-pairhmm-pairs.sh from the shared sample: windows of ref.fa, sample1's haplotypes, reads of sample.bam"
for site in 18638 24121 29573; do
  region="chr20:$((site - 100))-$((site + 100))"
  echo "WINDOW $region"
  samtools faidx "$data/ref.fa" "$region" | grep -v '>' | tr -d '\n' | awk '{print "HAP " toupper($0)}'
  for h in 1 2; do
    samtools faidx "$data/ref.fa" "$region" | bcftools consensus -s sample1 -H $h "$data/truth.vcf.gz" 2>/dev/null |
      grep -v '>' | tr -d '\n' | awk '{print "HAP " toupper($0)}'
  done
  # head ends the listing early; that is not a failure.
  set +o pipefail
  samtools view -F 0xF04 "$data/sample.bam" "chr20:$site-$site" | head -6 |
    awk '{seq = $10; if (NR > 4) for (i = 3; i <= length(seq); i += 5) {
            b = substr(seq, i, 1); c = (b == "A") ? "C" : "A"; seq = substr(seq, 1, i - 1) c substr(seq, i + 1) }
          print "READ " $1 " " seq " " $11}'
  set -o pipefail
done
