#!/usr/bin/env bash
# ApplyVarCal on the call set of the VarCal benchmark (bench/make_varcal_inputs.py,
# RECORDS SNP records), filtered by the recal and tranches files of one
# VarCal run at --vqslod_cutoff X, on 1, 2 and 8 threads, beside bcftools:
# annotate with the recal file's VQSLOD (as a CHROM/POS table: annotate
# pairs no record with the recal file's symbolic <VQSR> records), piped into
# filter -s LOW_VQSLOD -e 'VQSLOD < X', one process at 1 thread and N region
# chunks in parallel joined by bcftools concat at N > 1. Both write a
# bgzipped, indexed VCF. Rounds interleaved, the best of REPEAT (default 3)
# counts. Target: ours at most 0.5x the peer's wall at every thread count.
#
#   bench/applyvarcal.sh [BUILD_DIR [RECORDS]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
records=${2:-250000}
scratch=${SCRATCH:-/work/scratch}
cutoff=${CUTOFF:-0}
korvinta=$build/src/korvinta
[ -x "$korvinta" ] || { echo "applyvarcal.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in bcftools bgzip tabix samtools python3; do
  command -v "$tool" > /dev/null || { echo "applyvarcal.sh: $tool missing" >&2; exit 1; }
done
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/applyvarcal.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"
reference=$work/ref.fa

python3 "$root/bench/make_varcal_inputs.py" "$work" "$records"
samtools faidx "$reference"
for name in calls resource; do
  bgzip -f "$work/$name.vcf"
  tabix -f -p vcf "$work/$name.vcf.gz"
done
args=(-r "$reference" -t 8 --algo VarCal -v "$work/calls.vcf.gz" --resource "$work/resource.vcf.gz"
      --resource_param "train,known=true,training=true,truth=true,prior=12" --max_gaussians 4
      --tranches_file "$work/out.tranches")
for a in QD MQ FS SOR MQRankSum ReadPosRankSum; do args+=(--annotation "$a"); done
"$korvinta" "${args[@]}" "$work/recal.vcf.gz" > /dev/null 2> "$work/varcal.err" ||
  { cat "$work/varcal.err" >&2; exit 1; }
# The peer's annotation source, made once (not timed).
bcftools query -f '%CHROM\t%POS\t%INFO/VQSLOD\n' "$work/recal.vcf.gz" | bgzip > "$work/vqslod.tsv.gz"
tabix -s1 -b2 -e2 "$work/vqslod.tsv.gz"
printf '##INFO=<ID=VQSLOD,Number=1,Type=Float,Description="Log odds">\n' > "$work/vqslod.hdr"
echo "input: $(bcftools view -H "$work/calls.vcf.gz" | wc -l) SNP records, cut-off $cutoff"

ours() {  # THREADS
  "$korvinta" -r "$reference" -t "$1" --algo ApplyVarCal -v "$work/calls.vcf.gz" --recal "$work/recal.vcf.gz" \
    --tranches_file "$work/out.tranches" --vqslod_cutoff "$cutoff" "$work/ours.vcf.gz" 2> /dev/null
}
peer_chunk() {  # REGIONS OUT
  bcftools annotate -r "$1" -a "$work/vqslod.tsv.gz" -c CHROM,POS,INFO/VQSLOD -h "$work/vqslod.hdr" -Ou \
    "$work/calls.vcf.gz" | bcftools filter -s LOW_VQSLOD -e "VQSLOD < $cutoff" -Oz -o "$2"
}
export -f peer_chunk
export work cutoff
peer() {  # THREADS
  if [ "$1" = 1 ]; then
    bcftools annotate -a "$work/vqslod.tsv.gz" -c CHROM,POS,INFO/VQSLOD -h "$work/vqslod.hdr" -Ou \
      "$work/calls.vcf.gz" | bcftools filter -s LOW_VQSLOD -e "VQSLOD < $cutoff" -Oz -o "$work/peer.vcf.gz"
  else
    chunks "$1" | awk '{ print NR, $0 }' |
      xargs -P "$1" -L 1 bash -c 'peer_chunk "$2" "$work/peer.part$1.vcf.gz"' _
    bcftools concat --naive -Oz -o "$work/peer.vcf.gz" $(seq -f "$work/peer.part%g.vcf.gz" 1 "$1") 2> /dev/null
  fi
  tabix -f -p vcf "$work/peer.vcf.gz"
}

printf '%-8s %9s %9s %9s\n' threads ours_s peer_s ours/peer
for threads in 1 2 8; do
  best_ours="" best_peer=""
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N); ours "$threads"; t=$(( $(date +%s%N) - start ))
    if [ -z "$best_ours" ] || [ "$t" -lt "$best_ours" ]; then best_ours=$t; fi
    start=$(date +%s%N); peer "$threads"; t=$(( $(date +%s%N) - start ))
    if [ -z "$best_peer" ] || [ "$t" -lt "$best_peer" ]; then best_peer=$t; fi
  done
  printf '%-8s %9s %9s %9s\n' "$threads" "$(seconds "$best_ours")" "$(seconds "$best_peer")" \
    "$(relative "$best_ours" "$best_peer")"
done
# The same filter decisions: FILTER of every record.
if cmp -s <(bcftools query -f '%CHROM\t%POS\t%FILTER\n' "$work/ours.vcf.gz") \
          <(bcftools query -f '%CHROM\t%POS\t%FILTER\n' "$work/peer.vcf.gz"); then
  echo "FILTER columns: the same in both outputs"
else
  echo "FILTER columns DIFFER"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
