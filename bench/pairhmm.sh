#!/usr/bin/env bash
# Pair-HMM likelihoods (no packaged tool computes this model, so no peer):
# sorted haplotype lists made from the shared sample by make_pairhmm_lists.py
# (150-base reads of sample.bam against, per window of 300-500 bases, every
# combination of the truth and known-site alleles topped up with single-base
# edits to 16-128 haplotypes), made once in $SCRATCH/pairhmm-bench. Every
# engine runs the lists on 1, 2 and 8 threads taking chunks of 8 reads, all
# under one MXCSR, and full computations (nothing reused) on one thread.
# Printed: cells per second, the ratio to "frh" ("drh" for double), the share
# of cells the double twin recomputed, the share of a full computation spent
# in the serial sum, the machine's rate of 8-lane float multiplies and adds,
# and peak memory.
#
#   bench/pairhmm.sh [BUILD_DIR] [SECONDS_PER_FIGURE]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
seconds=${2:-2}
data=${DATA:-$root/../shared/data}
[ -d "$data" ] || data=/work/shared/data
ours=$build/bench/pairhmm_bench
[ -x "$ours" ] || { echo "pairhmm.sh: $ours missing; build first" >&2; exit 1; }
for tool in samtools bcftools python3; do
  command -v "$tool" > /dev/null || { echo "pairhmm.sh: $tool missing" >&2; exit 1; }
done

lists=$scratch/pairhmm-bench/lists.txt
if ! [ -s "$lists" ]; then
  mkdir -p "$(dirname "$lists")"
  python3 "$root/bench/make_pairhmm_lists.py" "$data" 40 > "$lists.tmp"
  mv "$lists.tmp" "$lists"
fi
"$ours" "$lists" "$seconds"
