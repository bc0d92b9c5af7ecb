#!/usr/bin/env bash
# Merging sorted partial files: 2,000 files of score-info lines (20 million
# lines, made once in $SCRATCH/vcfmerge-bench) merged into one .vcf.gz with
# its .tbi by VcfMerger on 1, 2 and 8 pool threads, beside
#   LC_ALL=C sort -m -t<TAB> -k1,1 -k2,2n FILES | bgzip -@N > x.vcf.gz && tabix -p vcf x.vcf.gz
#   LC_ALL=C sort --parallel=N (same keys) FILES | bgzip -@N ... && tabix ...
# in the same run. Contig names sort in their run order, so both orders agree.
#
#   bench/vcfmerge.sh [BUILD_DIR]
#
# One run each (each run is long); ours/peer below 1: ours is faster.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
ours=$build/bench/vcfmerge_bench
[ -x "$ours" ] || { echo "vcfmerge.sh: $ours missing; build first" >&2; exit 1; }
for tool in bgzip tabix python3 sort; do
  command -v "$tool" > /dev/null || { echo "vcfmerge.sh: $tool missing" >&2; exit 1; }
done

data=$scratch/vcfmerge-bench
if ! [ -e "$data/done" ]; then
  mkdir -p "$data/parts"
  echo "making $data (about a minute)" >&2
  python3 - "$data" <<'PY'
import random, sys
data = sys.argv[1]
random.seed(11)
contigs = [("c1", 25_000_000), ("c2", 25_000_000), ("c3", 25_000_000), ("c4", 25_000_000)]
with open(f"{data}/ref.fa.fai", "w") as fai:
    for name, length in contigs:
        fai.write(f"{name}\t{length}\t0\t60\t61\n")
for f in range(2000):
    lines = []
    for i in range(10000):
        c = random.randrange(4)
        pos = random.randrange(1, contigs[c][1])
        lines.append((c, pos, f"c{c + 1}\t{pos}\t*\t*\t*\t*\t*\t{pos + 150};{pos};{i % 3};{random.randrange(900)};r{f}_{i}\n"))
    lines.sort()
    with open(f"{data}/parts/p{f:04d}", "w") as out:
        out.writelines(line for _, _, line in lines)
PY
  touch "$data/done"
fi
work=$(mktemp -d "$scratch/vcfmerge-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"
files=("$data"/parts/p*)

peer_merge() {
  LC_ALL=C sort -m -t$'\t' -k1,1 -k2,2n "$data"/parts/p* | bgzip -@ "$threads" > "$work/m.vcf.gz" &&
    tabix -f -p vcf "$work/m.vcf.gz"
}
peer_sort() {
  LC_ALL=C sort --parallel="$threads" -S 1G -t$'\t' -k1,1 -k2,2n "$data"/parts/p* | bgzip -@ "$threads" > "$work/s.vcf.gz" &&
    tabix -f -p vcf "$work/s.vcf.gz"
}
export -f peer_merge peer_sort
export data work

# Columns: seconds wall, CPU seconds (user + sys) and peak MB of each;
# ours/peer below 1: ours is faster (or smaller).
printf '%-7s | %-16s | %-16s | %-16s | %-9s %-9s | %-9s %-9s\n' threads "ours s/cpu/MB" "sort -m s/cpu/MB" \
  "sort s/cpu/MB" "wall x m" "cpu x m" "wall x s" "cpu x s"
for threads in 1 2 8; do
  export threads
  read -r o_wall o_cpu o_mb < <(measure "$ours" "$work/ours.vcf.gz" "$data/ref.fa.fai" "$threads" 1000000 "${files[@]}")
  read -r m_wall m_cpu m_mb < <(measure bash -c peer_merge)
  read -r s_wall s_cpu s_mb < <(measure bash -c peer_sort)
  printf '%-7s | %-16s | %-16s | %-16s | %-9s %-9s | %-9s %-9s\n' "$threads" "$o_wall/$o_cpu/$o_mb" \
    "$m_wall/$m_cpu/$m_mb" "$s_wall/$s_cpu/$s_mb" "$(relative "$o_wall" "$m_wall")" "$(relative "$o_cpu" "$m_cpu")" \
    "$(relative "$o_wall" "$s_wall")" "$(relative "$o_cpu" "$s_cpu")"
done
cmp <(gzip -dc "$work/ours.vcf.gz" | grep -v '^#') <(gzip -dc "$work/m.vcf.gz") > /dev/null ||
  echo "note: our lines differ from sort -m's"
