#!/usr/bin/env bash
# The local assembly on the deep benchmark input (bench/deep_input.sh: about
# 2.3 M reads, 300x over 1.08 Mb) beside bcftools over the same regions, at
# 1, 2 and 8 threads. The regions: a 150-base window [pos - 75, pos + 75)
# around every truth variant inside highconf.bed, joined while the join spans
# at most 300 bases, as tests/data/make-assembly-regions.sh makes them for
# the shared sample (its output less its control regions, which hold no
# truth variant). Through the test build of the driver:
#
#   ours:  korvinta_testdrv -r REF -i IN -t N --algo TestAssembly --regions R.bed --assemble_mode M out.tsv
#   peer:  bcftools mpileup -f REF -d 1000 -L 1000 -R R.bed IN | bcftools call -mv -o peer.vcf
#
# Mode 0 assembles and trims every region; mode 5 does all the rest (reading,
# clipping, trimming) and assembles nothing, so that its memory is the
# baseline of the assembly's. Ours runs with the default pieces, as a user
# runs it (this genome gets two); mode 0 runs with pieces of 100000 bases
# too, which keep more threads busy. The peer runs the region list at 1
# thread; at N > 1 it runs N chunks of consecutive regions, each about 1 / N
# of the list, in parallel (xargs -P N), and its peak memory is then its
# largest process's. -d 1000: the default of 250 reads per file would thin
# this 300x input; -L 1000: with the default of 250 reads per position
# mpileup leaves out every indel at this depth.
#
#   bench/assembly.sh [BUILD_DIR]
#
# ROUNDS (default 2) rounds per thread count, our runs and the peer's
# alternating; each run's fastest round counts. Prints regions per second,
# wall and CPU (user + system) seconds and peak memory of each run, peer /
# ours for the wall time (above 1: ours is faster), then the targets beside
# the figures: ahead of bcftools at every thread count, 8 threads at least 6
# times as fast as 1 (default pieces), and mode 0's peak memory at most 1.5
# times mode 5's; last, the assembler's stage timers of the last mode-0 run
# at 1 thread with their share of the walk's wall time, and the driver's
# idle time at 8 threads. Mode 0's peak memory includes the text of its
# output that the test driver holds per piece until the piece is done (about
# 100 MB for this genome's larger default piece). The timers nest:
# "assemble" holds "assemble_buildGraph" (which holds the
# "assemble_kg_build_*" steps), the "assemble_kg_op*" and the
# "assemble_sg_*" steps; "findHaplotype" holds "assemble_computecigar".
#
# The feature-graph assembler runs beside them: mode 2 alone, mode 3 before
# the read-threading one into the same set, both with the default pieces and
# mode 2 with pieces of 100000 bases too. Their targets: mode 2 ahead of
# bcftools and at least twice as fast as mode 0 at every thread count, 8
# threads at least 6 times as fast as 1 (mode 2, default pieces) and mode
# 2's peak memory at most 1.5 times mode 5's; then the stage timers of the
# last mode-2 run at 1 thread: "fg_assemble" is the feature-graph assembly,
# the rest of the walk reads, clips and trims.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
rounds=${ROUNDS:-2}
testdrv=$build/tests/korvinta_testdrv
[ -x "$testdrv" ] || { echo "assembly.sh: $testdrv missing; build first" >&2; exit 1; }
command -v bcftools > /dev/null || { echo "assembly.sh: bcftools needed" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
make_deep_input "$shared" "$scratch"
deep=$scratch/deep
input=$deep/sample.bam
reference=$deep/ref.fa
work=$(mktemp -d "$scratch/assembly-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash "$root/tests/data/make-assembly-regions.sh" "$deep" "$work"
bcftools norm --no-version -f "$reference" -m- "$deep/truth.vcf.gz" 2> /dev/null |
  bcftools query -T "$deep/highconf.bed" -f '%CHROM\t%POS\n' > "$work/sites.tsv"
awk -F'\t' 'BEGIN { OFS = "\t" } NR == FNR { site[$1] = site[$1] " " $2 - 1; next }
  { n = split(site[$1], s, " "); for (i = 1; i <= n; i++) if (s[i] >= $2 && s[i] < $3) { print; next } }' \
  "$work/sites.tsv" "$work/assembly_truth_regions.bed" > "$work/regions.bed"
regions=$(wc -l < "$work/regions.bed")

# chunks N: N BED files of consecutive regions, listed one a line.
chunks() {
  awk -v n="$1" -v total="$regions" -v prefix="$work/chunk.$1." \
    '{ file = prefix int((NR - 1) * n / total) ".bed"; print > file; if (!(file in seen)) { seen[file]; print file } }' \
    "$work/regions.bed"
}

# peer_chunk BED: the pipeline over one chunk, into BED's name with .vcf.
peer_chunk() {
  bcftools mpileup -f "$reference" -d 1000 -L 1000 -R "$1" "$input" | bcftools call -mv -o "${1%.bed}.vcf"
}
export -f peer_chunk
export input reference

rate() { awk -v n="$regions" -v s="$1" 'BEGIN { printf "%.1f", n / s }'; }
# met VALUE OP TARGET: "met" or "MISSED", OP one of >, >= and <=.
met() {
  awk -v v="$1" -v t="$3" -v op="$2" \
    'BEGIN { ok = op == ">" ? v > t : op == ">=" ? v >= t : v <= t; print ok ? "met" : "MISSED" }'
}

echo "input: $input ($(du -h "$input" | cut -f1)), $regions regions of $(awk '{ s += $3 - $2 } END { print s }' \
  "$work/regions.bed") bases; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
format="%-8s %-5s %-12s %9s %8s %8s %7s   %-9s %9s %8s %8s %7s %7s\n"
printf "$format" threads mode pieces regions/s wall cpu MB peer regions/s wall cpu MB wall_x
declare -A final=()
differs=""
runs=("0 default" "5 default" "0 100000/1000" "2 default" "3 default" "2 100000/1000")
for threads in 1 2 8; do
  chunks "$threads" > "$work/chunks.$threads"
  declare -A best=()
  for _ in $(seq "$rounds"); do
    for run in "${runs[@]}"; do
      read -r mode pieces <<< "$run"
      shard=()
      [ "$pieces" = default ] || shard=(--shard_param "$pieces")
      best[$run]=$(faster "${best[$run]:-}" "$(measure "$testdrv" -r "$reference" -i "$input" -t "$threads" \
        "${shard[@]}" --algo TestAssembly --regions "$work/regions.bed" --assemble_mode "$mode" "$work/ours.tsv")")
      [ "$threads/$run" != "1/0 default" ] || grep -E '^("|advance:)' "$work/stderr.txt" > "$work/timers.txt"
      [ "$threads/$run" != "8/0 default" ] || grep -E '^(execute|idle):' "$work/stderr.txt" > "$work/idle.txt"
      [ "$threads/$run" != "1/2 default" ] || grep -E '^("|advance:)' "$work/stderr.txt" > "$work/timers.2.txt"
      [ "$threads/$run" != "8/2 default" ] || grep -E '^(execute|idle):' "$work/stderr.txt" > "$work/idle.2.txt"
      # Every thread count and piece size writes the same text.
      [ -f "$work/ours.$mode" ] || cp "$work/ours.tsv" "$work/ours.$mode"
      cmp -s "$work/ours.tsv" "$work/ours.$mode" || differs+=" $threads/$mode/$pieces"
    done
    best[peer]=$(faster "${best[peer]:-}" "$(measure xargs -P "$threads" -n 1 bash -c 'set -o pipefail; peer_chunk "$1"' _ \
      < "$work/chunks.$threads")")
  done
  read -r pw pc pm <<< "${best[peer]}"
  for run in "${runs[@]}"; do
    read -r mode pieces <<< "$run"
    read -r ow oc om <<< "${best[$run]}"
    final[$threads/$run]="$ow $oc $om"
    x=-
    [ "$mode" = 5 ] || x=$(ratio "$ow" "$pw")
    printf "$format" "$threads" "$mode" "$pieces" "$(rate "$ow")" "$ow" "$oc" "$om" \
      "$([ "$threads" = 1 ] && echo "1 list" || echo "$threads chunks")" "$(rate "$pw")" "$pw" "$pc" "$pm" "$x"
  done
  final[$threads/peer]="$pw $pc $pm"
  unset best
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "$differs" ] || echo "our output differs from the first run's at:$differs"
echo "regions with a haplotype besides the reference: $(awk '$1 == "REGION" && $4 > 1' "$work/ours.0" | wc -l)," \
  "with a trimmed stretch: $(grep -c '^TRIMMED' "$work/ours.0" || true);" \
  "peer records: $(cat "$work"/chunk.1.*.vcf | grep -vc '^#' || true)"

# The targets every assembling mode shares: ahead of the peer ...
peer_targets() {
  local mode=$1 threads x
  for threads in 1 2 8; do
    x=$(ratio "${final[$threads/$mode default]%% *}" "${final[$threads/peer]%% *}")
    echo "  ahead of bcftools at $threads thread(s): peer / ours wall $x (target above 1): $(met "$x" ">" 1)"
  done
}
# ... and 8 threads at least 6 times one, memory at most 1.5 times mode 5's.
scaling_targets() {
  local mode=$1 threads x mm m5
  x=$(ratio "${final[8/$mode default]%% *}" "${final[1/$mode default]%% *}")
  echo "  speed-up, 1 thread / 8 threads wall: $x (target at least 6): $(met "$x" ">=" 6)"
  x=$(ratio "${final[8/$mode 100000/1000]%% *}" "${final[1/$mode 100000/1000]%% *}")
  echo "  (pieces 100000/1000: $x)"
  for threads in 1 2 8; do
    read -r _ _ mm <<< "${final[$threads/$mode default]}"
    read -r _ _ m5 <<< "${final[$threads/5 default]}"
    x=$(relative "$mm" "$m5")
    echo "  peak memory at $threads thread(s), mode $mode / mode 5: $mm / $m5 MB = $x (target at most 1.5): $(met "$x" "<=" 1.5)"
  done
}

echo "targets (mode 0, default pieces):"
peer_targets 0
scaling_targets 0

echo "stage timers, mode 0 at 1 thread, default pieces, last round (calls, user, system, real seconds; share of the walk's real time):"
awk '$1 == "advance:" { walk = $(NF - 1) } { line[NR] = $0; real[NR] = $(NF - 1) }
  END { for (i = 1; i <= NR; i++) printf "  %-90s %5.1f%%\n", line[i], 100 * real[i] / walk }' "$work/timers.txt"
echo "driver timers, mode 0 at 8 threads, default pieces, last round (idle: the threads' waits for work):"
sed 's/^/  /' "$work/idle.txt"

echo "regions with a haplotype besides the reference, mode 2: $(awk '$1 == "REGION" && $4 > 1' "$work/ours.2" | wc -l)," \
  "mode 3: $(awk '$1 == "REGION" && $4 > 1' "$work/ours.3" | wc -l); with a trimmed stretch, mode 2:" \
  "$(grep -c '^TRIMMED' "$work/ours.2" || true), mode 3: $(grep -c '^TRIMMED' "$work/ours.3" || true)"
echo "targets (mode 2, default pieces):"
peer_targets 2
for threads in 1 2 8; do
  x=$(ratio "${final[$threads/2 default]%% *}" "${final[$threads/0 default]%% *}")
  echo "  ahead of mode 0 at $threads thread(s): mode 0 / mode 2 wall $x (target at least 2): $(met "$x" ">=" 2)"
done
scaling_targets 2

echo "stage timers, mode 2 at 1 thread, default pieces, last round (calls, user, system, real seconds; share of the walk's real time):"
awk '$1 == "advance:" { walk = $(NF - 1) } $1 == "fg_assemble:" { fg = $(NF - 1) } { line[NR] = $0; real[NR] = $(NF - 1) }
  END { for (i = 1; i <= NR; i++) printf "  %-90s %5.1f%%\n", line[i], 100 * real[i] / walk
        printf "  %-90s %5.1f%%\n", sprintf("rest of the walk (reading, clipping, trimming): %.3f real", walk - fg),
          100 * (walk - fg) / walk }' "$work/timers.2.txt"
echo "driver timers, mode 2 at 8 threads, default pieces, last round (idle: the threads' waits for work):"
sed 's/^/  /' "$work/idle.2.txt"
