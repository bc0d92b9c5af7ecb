#!/usr/bin/env bash
# Writing a gVCF: the test-only algorithm TestGvcf (records and reference
# blocks made from reference positions alone) writing a gVCF of a few
# million lines over a synthetic reference, at 1, 2 and 8 threads, beside
# bgzip -@N of the same text followed by tabix -p vcf, in the same run.
#
#   bench/gvcf_write.sh [BUILD_DIR]
#
# The reference (4 contigs of 25 Mb, random bases, seed fixed) is made once
# in $SCRATCH/gvcf-bench (default /work/scratch, never the repository).
# Prints wall and CPU (user + system) seconds and peak memory of each, and
# ours / peer (below 1: ours is faster).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
ours=$build/tests/korvinta_testdrv
[ -x "$ours" ] || { echo "gvcf_write.sh: $ours missing; build first" >&2; exit 1; }
for tool in bgzip tabix samtools python3; do
  command -v "$tool" > /dev/null || { echo "gvcf_write.sh: $tool missing" >&2; exit 1; }
done

data=$scratch/gvcf-bench
reference=$data/ref.fa
if ! [ -s "$reference.fai" ]; then
  mkdir -p "$data"
  python3 - "$reference" <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "w") as out:
    for contig in range(1, 5):
        out.write(f">c{contig}\n")
        for _ in range(25_000_000 // 60):
            out.write("".join(random.choice("ACGT") for _ in range(60)) + "\n")
PY
  samtools faidx "$reference"
fi
work=$(mktemp -d "$scratch/gvcf-bench-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

"$ours" -r "$reference" -t 8 --algo TestGvcf "$work/text.vcf.gz" 2> /dev/null
gzip -dc "$work/text.vcf.gz" > "$work/text.vcf"
peer() { bgzip -@ "$threads" -c "$work/text.vcf" > "$work/peer.vcf.gz" && tabix -f -p vcf "$work/peer.vcf.gz"; }
export -f peer
export work

echo "gVCF: $(grep -vc '^#' "$work/text.vcf") lines, $(du -h "$work/text.vcf" | cut -f1) of text"
printf "%-8s %9s %9s %7s %9s %9s %7s %7s %7s\n" threads ours_wall ours_cpu ours_MB peer_wall peer_cpu peer_MB \
  wall_x cpu_x
for threads in 1 2 8; do
  export threads
  read -r ow oc om <<< "$(measure "$ours" -r "$reference" -t "$threads" --algo TestGvcf "$work/ours.vcf.gz")"
  read -r pw pc pm <<< "$(measure bash -c peer)"
  printf "%-8s %9s %9s %7s %9s %9s %7s %7s %7s\n" "$threads" "$ow" "$oc" "$om" "$pw" "$pc" "$pm" \
    "$(relative "$ow" "$pw")" "$(relative "$oc" "$pc")"
  cmp <(gzip -dc "$work/ours.vcf.gz") "$work/text.vcf" > /dev/null ||
    echo "  note: the text differs from the 8-thread run's"
done
