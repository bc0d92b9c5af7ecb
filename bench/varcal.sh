#!/usr/bin/env bash
# VarCal on the SNPs of a synthetic call set (bench/make_varcal_inputs.py:
# RECORDS SNP records on a random reference of 4 contigs, six annotation
# columns drawn from two populations, 90% good and 10% bad calls, and a
# known/training/truth resource at 60% of the good calls' sites and 2% of
# the bad ones'), on 1, 2 and 8 threads, with the default --partsize and
# with --partsize 16384 (more chunks per model step than threads).
#
#   bench/varcal.sh [BUILD_DIR [RECORDS]]
#
# Prints wall and CPU (user + system) seconds and peak RSS of each run, the
# wall of the recalibration in finish (timer vqsr::recalibrate) and the
# speed-up over one thread, the timers of the 8-thread run, whether every
# run of one partsize wrote the same recal and tranches files, and the
# collection of the data points (the run's wall less the recalibration)
# beside bcftools query -f of the same annotation columns. Targets: 8
# threads at least 4x faster than 1; collecting the points at most 2x the
# bcftools query. CPU seconds move less than wall times on a machine that
# others share: the load average is printed last.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
records=${2:-250000}
scratch=${SCRATCH:-/work/scratch}
korvinta=$build/src/korvinta
[ -x "$korvinta" ] || { echo "varcal.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in bcftools bgzip tabix samtools python3; do
  command -v "$tool" > /dev/null || { echo "varcal.sh: $tool missing" >&2; exit 1; }
done
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/varcal.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"

python3 "$root/bench/make_varcal_inputs.py" "$work" "$records"
samtools faidx "$work/ref.fa"
for name in calls resource; do
  bgzip -f "$work/$name.vcf"
  tabix -f -p vcf "$work/$name.vcf.gz"
done
echo "input: $(bcftools view -H "$work/calls.vcf.gz" | wc -l) SNP records, $(bcftools view -H "$work/resource.vcf.gz" | wc -l) resource sites"

annotations=(QD MQ FS SOR MQRankSum ReadPosRankSum)
run_varcal() {  # THREADS PARTSIZE NAME
  local args=(-r "$work/ref.fa" -t "$1" --algo VarCal -v "$work/calls.vcf.gz" --resource "$work/resource.vcf.gz"
              --resource_param "train,known=true,training=true,truth=true,prior=12"
              --partsize "$2" --tranches_file "$work/$3.tranches")
  for a in "${annotations[@]}"; do args+=(--annotation "$a"); done
  measure "$korvinta" "${args[@]}" "$work/$3.recal.vcf.gz"
}
recal_wall() { awk '$1 == "vqsr::recalibrate:" { print $8 }' "$work/stderr.txt"; }

collect=""
for partsize in 131072 16384; do
  echo "--partsize $partsize"
  printf '  %-7s %8s %8s %7s %9s %8s\n' threads wall_s cpu_s RSS_MB recal_s speedup
  one=""
  sums=()
  for threads in 1 2 8; do
    read -r wall cpu mb <<< "$(run_varcal "$threads" "$partsize" "p$partsize.t$threads")"
    [ -n "$wall" ] || exit 1
    recal=$(recal_wall)
    [ -n "$one" ] || one=$wall
    sums+=("$(cat "$work/p$partsize.t$threads.recal.vcf.gz" "$work/p$partsize.t$threads.tranches" | md5sum)")
    printf '  %-7s %8s %8s %7s %9s %8s\n' "$threads" "$wall" "$cpu" "$mb" "$recal" "$(ratio "$wall" "$one")"
    if [ "$threads" = 8 ]; then
      [ -n "$collect" ] || collect=$(awk -v w="$wall" -v r="$recal" 'BEGIN { printf "%.3f", w - r }')
      echo "  timers of the 8-thread run (CPU summed over threads; real per call site):"
      grep -E '^[A-Za-z_:]+: [0-9]+ calls' "$work/stderr.txt" | sed 's/^/    /'
    fi
  done
  if [ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" -eq 1 ]; then
    echo "  recal and tranches files: the same for 1, 2 and 8 threads"
  else
    echo "  recal and tranches files DIFFER between thread counts"
  fi
done

query=$(best_ns bcftools query -f '%CHROM\t%POS\t%INFO/QD\t%INFO/MQ\t%INFO/FS\t%INFO/SOR\t%INFO/MQRankSum\t%INFO/ReadPosRankSum\n' "$work/calls.vcf.gz")
echo "collecting the points (8 threads, run wall less recalibration): ${collect} s;" \
     "bcftools query -f of the same columns: $(seconds "$query") s; ours/peer $(relative "$collect" "$(seconds "$query")")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
