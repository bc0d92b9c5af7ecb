#!/usr/bin/env bash
# The pileup caller with SNPs and indels on the deep benchmark input
# (bench/deep_input.sh: about 2.3 M reads, 300x over 1.08 Mb), beside
# bcftools, at 1, 2 and 8 threads:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param 100000/1000] --algo Genotyper --var_type BOTH out.vcf.gz
#   peer:  bcftools mpileup -f REF -d 1000 -L 1000 IN | bcftools call -mv -Oz -o peer.vcf.gz
#          tabix -p vcf peer.vcf.gz
#
# Ours runs with the default pieces, as a user runs it (they give this
# genome two), and with pieces of 100000 bases, which keep more threads busy.
# The peer runs the whole genome at 1 thread; at N > 1 it runs N region
# chunks of equal length in parallel (xargs -P N) and joins them with
# bcftools concat, all timed with the index (its peak memory is then its
# largest process's). -L 1000: with the default of 250 reads per position
# mpileup leaves out every indel at this depth; that default run, whole
# genome at 1 thread, is printed too.
#
#   bench/genotyper.sh [BUILD_DIR]
#
# ROUNDS (default 2) rounds per thread count, ours and the peer alternating;
# each run's fastest round counts. Prints wall and CPU (user + system)
# seconds and peak memory of each, peer / ours for wall and CPU time (above
# 1: ours is faster; the target is at least 4 for the wall at 1 thread and
# at least 3 at 8 threads, and below 1 GB at 8 threads), the records of each
# output, our stage timers, and both callers' precision, recall and F1
# inside the deep highconf.bed, calls and truth normalised alike:
#
#   bcftools norm -f REF -a --atom-overlaps . -m- | bcftools norm -f REF -m- | bcftools view -T highconf.bed
#   compare_vcf.py truth.vcf.gz calls.vcf.gz
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
rounds=${ROUNDS:-2}
korvinta=$build/src/korvinta
[ -x "$korvinta" ] || { echo "genotyper.sh: $korvinta missing; build first" >&2; exit 1; }
command -v bcftools > /dev/null && command -v tabix > /dev/null ||
  { echo "genotyper.sh: bcftools and tabix needed" >&2; exit 1; }
[ -r "$shared/compare_vcf.py" ] || { echo "genotyper.sh: $shared/compare_vcf.py missing" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
make_deep_input "$shared" "$scratch"
deep=$scratch/deep
input=$deep/sample.bam
reference=$deep/ref.fa
work=$(mktemp -d "$scratch/genotyper-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# peer_chunk INDEX REGIONS
peer_chunk() {
  bcftools mpileup -f "$reference" -d 1000 -L 1000 -r "$2" "$input" |
    bcftools call -mv -Oz -o "$work/peer.$1.vcf.gz"
}

# peer [MAX_READS]: the pipeline at $threads, into $work/peer.vcf.gz.
peer() {
  set -eo pipefail
  if [ "$threads" = 1 ]; then
    bcftools mpileup -f "$reference" -d 1000 -L "${1:-1000}" "$input" | bcftools call -mv -Oz -o "$work/peer.vcf.gz"
  else
    awk '{ print NR - 1, $0 }' "$work/chunks.$threads" |
      xargs -P "$threads" -L 1 bash -c 'set -o pipefail; peer_chunk "$@"' _
    local parts=() i
    for ((i = 0; i < $(wc -l < "$work/chunks.$threads"); ++i)); do parts+=("$work/peer.$i.vcf.gz"); done
    bcftools concat -Oz -o "$work/peer.vcf.gz" "${parts[@]}"
  fi
  tabix -f -p vcf "$work/peer.vcf.gz"
}
export -f peer peer_chunk
export work input reference

records() { bcftools view -H "$1" | wc -l; }

# normalise IN OUT: the calls inside highconf.bed, split and left-aligned.
normalise() {
  bcftools norm -f "$reference" -a --atom-overlaps . -m- "$1" 2> /dev/null |
    bcftools norm -f "$reference" -m- 2> /dev/null | bcftools view -T "$deep/highconf.bed" -Oz -o "$2"
}

echo "input: $input ($(du -h "$input" | cut -f1)), $(wc -l < "$reference.fai") contigs," \
  "$(awk '{ s += $2 } END { print s }' "$reference.fai") bases; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %-12s %9s %9s %7s %-14s %9s %9s %7s %7s %7s %9s %9s\n" threads pieces ours_wall ours_cpu ours_MB \
  peer peer_wall peer_cpu peer_MB wall_x cpu_x ours_recs peer_recs
timer_lines=()
differs=""
for threads in 1 2 8; do
  export threads
  chunks "$threads" > "$work/chunks.$threads"
  declare -A best=()
  for _ in $(seq "$rounds"); do
    for pieces in default 100000/1000; do
      shard=()
      [ "$pieces" = default ] || shard=(--shard_param "$pieces")
      best[$pieces]=$(faster "${best[$pieces]:-}" "$(measure "$korvinta" -r "$reference" -i "$input" \
        -t "$threads" "${shard[@]}" --algo Genotyper --var_type BOTH "$work/ours.vcf.gz")")
      [ "$pieces" = default ] || timers=$(grep -E '^(advance|find_overlaps|calc_snp|calc_indel|pairhmm|variant|annotate):' \
        "$work/stderr.txt" | sed 's/^/  /')
      # Every thread count and piece size writes the same records.
      bcftools view -H "$work/ours.vcf.gz" > "$work/ours.records"
      [ -f "$work/ours.first" ] || cp "$work/ours.records" "$work/ours.first"
      cmp -s "$work/ours.records" "$work/ours.first" || differs+=" $threads/$pieces"
    done
    best[peer]=$(faster "${best[peer]:-}" "$(measure bash -c peer)")
    if [ "$threads" = 1 ]; then
      cp "$work/peer.vcf.gz" "$work/peer-L1000.vcf.gz"
      best[peer250]=$(faster "${best[peer250]:-}" "$(measure bash -c 'peer 250')")
      cp "$work/peer.vcf.gz" "$work/peer-L250.vcf.gz"
    fi
  done
  peer_recs=$(records "$work/peer.vcf.gz")
  [ "$threads" = 1 ] || cp "$work/peer.vcf.gz" "$work/peer-chunks$threads.vcf.gz"
  [ "$threads" != 1 ] || peer_recs=$(records "$work/peer-L1000.vcf.gz")
  read -r pw pc pm <<< "${best[peer]}"
  for pieces in default 100000/1000; do
    read -r ow oc om <<< "${best[$pieces]}"
    printf "%-8s %-12s %9s %9s %7s %-14s %9s %9s %7s %7s %7s %9s %9s\n" "$threads" "$pieces" "$ow" "$oc" "$om" \
      "$([ "$threads" = 1 ] && echo "-L 1000" || echo "-L 1000 x$threads")" "$pw" "$pc" "$pm" "$(ratio "$ow" "$pw")" \
      "$(ratio "$oc" "$pc")" "$(wc -l < "$work/ours.first")" "$peer_recs"
  done
  if [ "$threads" = 1 ]; then
    read -r dw dc dm <<< "${best[peer250]}"
    read -r ow oc om <<< "${best[100000/1000]}"
    printf "%-8s %-12s %9s %9s %7s %-14s %9s %9s %7s %7s %7s %9s %9s\n" 1 100000/1000 "$ow" "$oc" "$om" \
      "-L 250" "$dw" "$dc" "$dm" "$(ratio "$ow" "$dw")" "$(ratio "$oc" "$dc")" "$(wc -l < "$work/ours.first")" \
      "$(records "$work/peer-L250.vcf.gz")"
  fi
  timer_lines+=("$threads thread(s), pieces 100000/1000, last round (calls, user, system, real seconds over the threads):"
    "$timers")
  unset best
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "$differs" ] || echo "our records differ from the first run's at:$differs"
printf '%s\n' "${timer_lines[@]}"

echo "inside $deep/highconf.bed:"
normalise "$deep/truth.vcf.gz" "$work/truth.norm.vcf.gz"
first=(--header)
for calls in ours:ours peer-L1000:"bcftools -L 1000" peer-chunks8:"bcftools -L 1000 x8" peer-L250:"bcftools -L 250"; do
  normalise "$work/${calls%%:*}.vcf.gz" "$work/calls.norm.vcf.gz"
  python3 "$shared/compare_vcf.py" "${first[@]}" --label "${calls#*:}" "$work/truth.norm.vcf.gz" "$work/calls.norm.vcf.gz"
  first=()
done
