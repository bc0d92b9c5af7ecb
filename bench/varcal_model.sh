#!/usr/bin/env bash
# The recalibration model at the size of a whole-genome SNP call set:
# 1,000,000 synthetic 6-dimensional points (8 Gaussian clusters, 5% with one
# missing annotation), a good model of 8 components fitted to them and
# scoring them all, a bad model of 2 components fitted to the lowest 5% and
# scoring all, and the culprits (bench/varcal_model_bench.cpp), on 1, 2 and
# 8 threads.
#
#   bench/varcal_model.sh [BUILD_DIR [POINTS]]
#
# Prints wall and CPU (user + system) seconds and peak RSS of each run, the
# wall of the models alone (without making the points), the speed-up over
# one thread, the per-stage timers of the 8-thread run, and whether every
# run gave the same scores. Targets: 8 threads at least 5x faster than 1;
# the models within 60 s at 8 threads; peak RSS below 2 GB. No peer tool
# fits these models, so there is no ratio to one. CPU seconds move less than
# wall times on a machine that others share.
# MEASURE_REPEAT=N keeps the fastest of N runs of each (default 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
points=${2:-1000000}
scratch=${SCRATCH:-/work/scratch}
bench=$build/bench/varcal_model_bench
[ -x "$bench" ] || { echo "varcal_model.sh: $bench missing; build first" >&2; exit 1; }
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/varcal-model.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"

# The models' own wall seconds and the checksum line of the last run.
models_wall() { awk '$1 == "models:" { print $8 }' "$work/stderr.txt"; }
checksum() { grep '^valid ' "$work/stderr.txt"; }

printf '%-7s %8s %8s %7s %9s %8s\n' threads wall_s cpu_s RSS_MB models_s speedup
one=""
sums=()
for threads in 1 2 8; do
  read -r wall cpu mb <<< "$(measure "$bench" "$threads" "$points")"
  [ -n "$wall" ] || exit 1
  models=$(models_wall)
  [ -n "$one" ] || one=$models
  sums+=("$(checksum)")
  printf '%-7s %8s %8s %7s %9s %8s\n' "$threads" "$wall" "$cpu" "$mb" "$models" "$(ratio "$models" "$one")"
done
echo "timers of the 8-thread run (CPU summed over threads; real per call site):"
grep -E '^[A-Za-z_:]+: [0-9]+ calls' "$work/stderr.txt" | sed 's/^/  /'
if [ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" -eq 1 ]; then
  echo "scores: the same for 1, 2 and 8 threads (${sums[0]})"
else
  printf 'scores DIFFER between thread counts:\n'; printf '  %s\n' "${sums[@]}"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
