#!/usr/bin/env bash
# Rebuilds the truth-haplotype windows of the kmer-graph tests from the shared
# sample: a few 400-base windows of chr20 around truth variants (a heterozygous
# and a homozygous SNP, a deletion, an insertion, and windows holding several
# variants), each variant at least 30 bases from both window ends and each of
# its alleles seen in at least 5 reads (bcftools mpileup AD). Writes
#   kmer_graph_windows.bam(.bai)  the reads of sample.bam overlapping the windows
#   kmer_graph_windows.tsv        per window: region, reference bases, and the
#                                 two haplotypes of sample1 from bcftools consensus
#                                 -H 1 and -H 2, then the variants as POS:REF>ALT
# Usage: make-kmer-graph-windows.sh SHARED_DATA_DIR OUTDIR
set -euo pipefail
data=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Allele depths per truth variant, one line "POS REF ALT GT AD" each.
bcftools view -H -r chr20 "$data/truth.vcf.gz" | awk -v OFS='\t' '{print $1, $2}' > "$tmp/sites.tsv"
bcftools mpileup -f "$data/ref.fa" -T "$tmp/sites.tsv" -a AD -d 10000 -Q 0 -q 0 "$data/sample.bam" 2>/dev/null |
  bcftools query -f '%POS\t%REF\t%ALT\t[%AD]\n' > "$tmp/depths.tsv"
bcftools query -r chr20 -f '%POS\t%REF\t%ALT\t[%GT]\n' "$data/truth.vcf.gz" > "$tmp/truth.tsv"

python3 - "$tmp/truth.tsv" "$tmp/depths.tsv" > "$tmp/windows.txt" <<'PY'
import sys
truth = [l.split('\t') for l in open(sys.argv[1]).read().splitlines()]
depth = {}
for pos, ref, alts, ad in (l.split('\t') for l in open(sys.argv[2]).read().splitlines()):
    for allele, n in zip([ref] + alts.split(','), ad.split(',')):
        depth[(int(pos), ref, allele)] = int(n) if n != '.' else 0
variants = []
for pos, ref, alt, gt in truth:
    alleles = [ref] + alt.split(',')
    called = {int(a) for a in gt.replace('|', '/').split('/') if a != '.'}
    variants.append((int(pos), ref, [alleles[i] for i in sorted(called)]))

def supported(pos, ref, alleles):
    return all(depth.get((pos, ref, a), 0) >= 5 for a in alleles)

def kind(ref, alleles):
    alts = [a for a in alleles if a != ref]
    if any(len(a) < len(ref) for a in alts): return 'del'
    if any(len(a) > len(ref) for a in alts): return 'ins'
    return 'hom' if ref not in alleles else 'het'

wanted = {'het': 1, 'hom': 1, 'del': 1, 'ins': 1, 'multi': 2}
last_end = 0
for pos, ref, alleles in variants:
    start, end = pos - 200, pos + 199
    if start <= last_end or start < 1000 or end > 699000:
        continue
    inside = [v for v in variants if v[0] + len(v[1]) - 1 >= start and v[0] <= end]
    if any(v[0] - start < 30 or end - (v[0] + len(v[1]) - 1) < 30 for v in inside):
        continue
    if not all(supported(*v) for v in inside):
        continue
    k = 'multi' if len(inside) > 1 else kind(ref, alleles)
    if wanted.get(k, 0) == 0:
        continue
    wanted[k] -= 1
    last_end = end
    print(start, end, ','.join('%d:%s>%s' % (v[0], v[1], '/'.join(v[2])) for v in inside))
    if not any(wanted.values()):
        break
PY

samtools view -H "$data/sample.bam" > "$tmp/reads.sam"
: > "$out/kmer_graph_windows.tsv"
while read -r start end variants; do
  region=chr20:$start-$end
  samtools view "$data/sample.bam" "$region" >> "$tmp/reads.sam"
  reference=$(samtools faidx "$data/ref.fa" "$region" | grep -v '^>' | tr -d '\n')
  haplotypes=()
  for h in 1 2; do
    haplotypes+=("$(samtools faidx "$data/ref.fa" "$region" |
      bcftools consensus -s sample1 -H "$h" "$data/truth.vcf.gz" 2>/dev/null | grep -v '^>' | tr -d '\n')")
  done
  printf '%s\t%s\t%s\t%s\t%s\n' "$region" "$reference" "${haplotypes[0]}" "${haplotypes[1]}" "$variants" \
    >> "$out/kmer_graph_windows.tsv"
done < "$tmp/windows.txt"
samtools sort -o "$out/kmer_graph_windows.bam" "$tmp/reads.sam"
samtools index "$out/kmer_graph_windows.bam"
