#!/usr/bin/env bash
# The haplotype caller's gVCF pass without assembly (every active region
# becomes reference confidence) on the deep benchmark input
# (bench/deep_input.sh: about 300x over 1.08 Mb) after our duplicate
# marking, beside bcftools' gVCF output, at 1, 2 and 8 threads:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param 100000/1000] --algo Rozazazedu
#            --emit_mode gvcf --assemble_mode 5 out.g.vcf.gz
#   peer:  bcftools mpileup -f REF -a AD,DP IN | bcftools call -m -g 10 -Oz -o peer.g.vcf.gz
#          tabix -p vcf peer.g.vcf.gz
#
# Ours runs with the default pieces, as a user runs it, and with pieces of
# 100000 bases. The peer runs the whole genome at 1 thread; at N > 1 it runs
# N region chunks of equal length in parallel (xargs -P N) joined by
# bcftools concat, all timed with the index (its peak memory is then its
# largest process's).
#
#   bench/rozazazedu_gvcf.sh [BUILD_DIR]
#
# ROUNDS (default 1) rounds per thread count, ours and the peer alternating;
# each run's fastest round counts. Prints wall and CPU (user + system)
# seconds and peak memory of each, peer / ours for wall and CPU time (above
# 1: ours is faster; the target is above 1 at every thread count, at 8 with
# 100 kb pieces, aiming at 2 at 1 thread, and at most 1 GB at 8 threads),
# the lines of each output and our stage timers.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
rounds=${ROUNDS:-1}
korvinta=$build/src/korvinta
[ -x "$korvinta" ] || { echo "rozazazedu_gvcf.sh: $korvinta missing; build first" >&2; exit 1; }
command -v bcftools > /dev/null && command -v tabix > /dev/null ||
  { echo "rozazazedu_gvcf.sh: bcftools and tabix needed" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
make_deep_input "$shared" "$scratch"
deep=$scratch/deep
reference=$deep/ref.fa
work=$(mktemp -d "$scratch/rozazazedu-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Our duplicate marking first, as a user's pipeline runs it.
"$korvinta" -r "$reference" -i "$deep/sample.bam" -t "$(nproc)" --progress 0 \
  --algo ZuvirAdadodevu "$work/score.txt" 2> /dev/null
"$korvinta" -r "$reference" -i "$deep/sample.bam" -t "$(nproc)" --progress 0 \
  --algo Dedup --score_info "$work/score.txt" "$work/dedup.bam" 2> /dev/null
input=$work/dedup.bam

# peer_chunk INDEX REGIONS
peer_chunk() {
  bcftools mpileup -f "$reference" -a AD,DP -r "$2" "$input" 2> /dev/null |
    bcftools call -m -g 10 -Oz -o "$work/peer.$1.g.vcf.gz"
}

# peer: the pipeline at $threads, into $work/peer.g.vcf.gz.
peer() {
  set -eo pipefail
  if [ "$threads" = 1 ]; then
    bcftools mpileup -f "$reference" -a AD,DP "$input" 2> /dev/null | bcftools call -m -g 10 -Oz -o "$work/peer.g.vcf.gz"
  else
    awk '{ print NR - 1, $0 }' "$work/chunks.$threads" |
      xargs -P "$threads" -L 1 bash -c 'set -o pipefail; peer_chunk "$@"' _
    local parts=() i
    for ((i = 0; i < $(wc -l < "$work/chunks.$threads"); ++i)); do parts+=("$work/peer.$i.g.vcf.gz"); done
    bcftools concat -Oz -o "$work/peer.g.vcf.gz" "${parts[@]}"
  fi
  tabix -f -p vcf "$work/peer.g.vcf.gz"
}
export -f peer peer_chunk
export work input reference

lines() { bcftools view -H "$1" | wc -l; }

echo "input: $input ($(du -h "$input" | cut -f1)), $(wc -l < "$reference.fai") contigs," \
  "$(awk '{ s += $2 } END { print s }' "$reference.fai") bases; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %-12s %9s %9s %7s %-8s %9s %9s %7s %7s %7s %9s %9s\n" threads pieces ours_wall ours_cpu ours_MB \
  peer peer_wall peer_cpu peer_MB wall_x cpu_x ours_lines peer_lines
timer_lines=()
declare -A timers=()
for threads in 1 2 8; do
  export threads
  chunks "$threads" > "$work/chunks.$threads"
  declare -A best=()
  for _ in $(seq "$rounds"); do
    for pieces in default 100000/1000; do
      shard=()
      [ "$pieces" = default ] || shard=(--shard_param "$pieces")
      best[$pieces]=$(faster "${best[$pieces]:-}" "$(measure "$korvinta" -r "$reference" -i "$input" \
        -t "$threads" "${shard[@]}" --algo Rozazazedu --emit_mode gvcf --assemble_mode 5 "$work/ours.g.vcf.gz")")
      timers[$pieces]=$(grep -E '^(advance|fetch_ref|fetch|calc|active|tracker|region|fetch_region|clip_region|calc_inactive|assemble_region|trim_region):' \
        "$work/stderr.txt" | sed 's/^/  /')
      ours_lines=$(lines "$work/ours.g.vcf.gz")
    done
    best[peer]=$(faster "${best[peer]:-}" "$(measure bash -c peer)")
  done
  read -r pw pc pm <<< "${best[peer]}"
  for pieces in default 100000/1000; do
    read -r ow oc om <<< "${best[$pieces]}"
    printf "%-8s %-12s %9s %9s %7s %-8s %9s %9s %7s %7s %7s %9s %9s\n" "$threads" "$pieces" "$ow" "$oc" "$om" \
      "x$threads" "$pw" "$pc" "$pm" "$(ratio "$ow" "$pw")" "$(ratio "$oc" "$pc")" "$ours_lines" \
      "$(lines "$work/peer.g.vcf.gz")"
    timer_lines+=("$threads thread(s), pieces $pieces, last round (calls, user, system, real seconds over the threads):"
      "${timers[$pieces]}")
  done
  unset best
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${timer_lines[@]}"
