#!/usr/bin/env bash
# The callers, the joint genotyper and the read-level algorithms on the
# whole-genome-shaped input (../shared/bench/make-wide-bench.sh: 24 Mb in
# six 4 Mb contigs at 30x, about 8% duplicates), with the default pieces as
# a user runs them, beside their peers in the same run:
#
#   Rozazazedu  korvinta -r REF -i DEDUP -t N --algo Rozazazedu [--emit_mode gvcf] out.vcf.gz
#   Genotyper   korvinta -r REF -i DEDUP -t N --algo Genotyper --var_type BOTH out.vcf.gz
#   RIDOrorid   korvinta -r REF -t N --algo RIDOrorid -v COPY1.g.vcf.gz ... -v COPY50.g.vcf.gz out.vcf.gz
#   DeduZoz     korvinta -r REF -i DEDUP -t N --algo DeduZoz -k KNOWN recal.table
#   Realigner   korvinta -r REF -i DEDUP -t N --algo Realigner -k KNOWN out.bam
#   ReadWriter  korvinta -r REF -i DEDUP -t N --algo ReadWriter out.bam  (the yardstick of the two above)
#   freebayes   freebayes -f REF DEDUP | bgzip                             (one process, at 1 thread)
#   bcftools    bcftools mpileup -f REF -a AD,DP DEDUP | bcftools call -mv -Oz
#                 one process at 1 thread; at N > 1, N region chunks of
#                 equal length in parallel (xargs -P N) joined by bcftools
#                 concat (its peak memory is then its largest process's)
#   merge -g    bcftools merge -g REF --threads N -Oz (the same 50 gVCFs)
#   every VCF output timed with its index (ours writes one; tabix for the peers).
#
#   bench/wide.sh [BUILD_DIR | KORVINTA_BINARY]
#
# WIDE (default ~/.cache/korvinta-wide) holds the generator's output; the
# derived inputs are made once in WIDE_SCRATCH (default SCRATCH/wide,
# SCRATCH default /work/scratch) as a user's pipeline makes them:
# ZuvirAdadodevu and Dedup on sample.bam (DEDUP), Rozazazedu in gVCF mode on
# that, and 50 copies of its gVCF renamed with bcftools reheader -s and
# indexed with tabix. Delete WIDE_SCRATCH/done to make them again.
#
# Rounds go over the thread counts in ascending order; at each, every
# algorithm runs next to its peers (ours, then the peer); each run's
# fastest round counts. Prints one table: wall and CPU (user + system)
# seconds, peak memory (MB), peer / ours for wall and CPU against each peer
# run at that thread count (above 1: ours is faster), and the speed-up of
# the largest thread count over one thread (wall at 1 / wall at N, same
# algorithm); then whether our VCF records are the same at every thread
# count, and the targets, met or MISSED. Give the load average beside the
# figures: wall times on a shared machine are not ours alone.
#
# Shorter runs: ROUNDS (default 1), THREADS (default "1 8"), ONLY (a space-
# separated subset of "rozazazedu genotyper ridororid deduzoz realigner",
# default all of them), COPIES (default 50) gVCFs for RIDOrorid.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
wide=${WIDE:-$HOME/.cache/korvinta-wide}
scratch=${SCRATCH:-/work/scratch}
derived=${WIDE_SCRATCH:-$scratch/wide}
rounds=${ROUNDS:-1}
threads_list=$(tr ' ,' '\n\n' <<< "${THREADS:-1 8}" | grep . | sort -n -u | paste -sd' ')
groups=${ONLY:-rozazazedu genotyper ridororid deduzoz realigner}
copies=${COPIES:-50}
korvinta=${1:-$root/build}
[ -d "$korvinta" ] && korvinta=$korvinta/src/korvinta
[ -x "$korvinta" ] || { echo "wide.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in bcftools tabix bgzip freebayes; do
  command -v "$tool" > /dev/null || { echo "wide.sh: $tool needed" >&2; exit 1; }
done
reference=$wide/ref.fa
known=$wide/known_sites.vcf.gz
for file in "$reference" "$reference.fai" "$known" "$wide/sample.bam"; do
  [ -s "$file" ] || { echo "wide.sh: $file missing (make it with ../shared/bench/make-wide-bench.sh)" >&2; exit 1; }
done
has() { [[ " $groups " = *" $1 "* ]]; }

source "$(dirname "$0")/timing.sh"
mkdir -p "$derived"
work=$(mktemp -d "$derived/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

input=$derived/dedup.bam
if [ ! -e "$derived/done" ]; then
  echo "making the inputs in $derived (duplicate marking, the sample's gVCF, $copies copies)" >&2
  driver=(-r "$reference" -t "$(nproc)" --progress 0)
  if [ ! -s "$input.bai" ]; then
    "$korvinta" "${driver[@]}" -i "$wide/sample.bam" --algo ZuvirAdadodevu "$work/score.txt" 2> /dev/null
    "$korvinta" "${driver[@]}" -i "$wide/sample.bam" --algo Dedup --score_info "$work/score.txt" \
      "$work/dedup.bam" 2> /dev/null
    mv "$work/dedup.bam" "$input"
    mv "$work/dedup.bam.bai" "$input.bai"
  fi
  "$korvinta" "${driver[@]}" -i "$input" --algo Rozazazedu --emit_mode gvcf "$derived/sample.g.vcf.gz" 2> /dev/null
  mkdir -p "$derived/copies"
  : > "$derived/gvcfs.txt"
  for ((k = 0; k < copies; ++k)); do
    copy=$derived/copies/sample_$k
    echo "sample_$k" > "$copy.txt"
    bcftools reheader -s "$copy.txt" -o "$copy.g.vcf.gz" "$derived/sample.g.vcf.gz"
    tabix -f -p vcf "$copy.g.vcf.gz"
    echo "$copy.g.vcf.gz" >> "$derived/gvcfs.txt"
  done
  touch "$derived/done"
fi
mapfile -t gvcfs < "$derived/gvcfs.txt"
[ "${#gvcfs[@]}" = "$copies" ] || { echo "wide.sh: $derived holds ${#gvcfs[@]} gVCFs, not $copies; delete $derived/done" >&2; exit 1; }
ours_gvcfs=()
for g in "${gvcfs[@]}"; do ours_gvcfs+=(-v "$g"); done

# peer_chunk INDEX REGIONS: one bcftools chunk into $work/bcftools.INDEX.vcf.gz.
peer_chunk() {
  set -eo pipefail
  bcftools mpileup -f "$reference" -a AD,DP -r "$2" "$input" 2> /dev/null |
    bcftools call -mv -Oz -o "$work/bcftools.$1.vcf.gz" 2> /dev/null
}
# peer NAME THREADS: a peer run, its output indexed.
peer() {
  set -eo pipefail
  local out=$work/$1.vcf.gz
  case $1 in
    freebayes) freebayes -f "$reference" "$input" 2> /dev/null | bgzip > "$out" ;;
    bcftools)
      if [ "$2" = 1 ]; then
        bcftools mpileup -f "$reference" -a AD,DP "$input" 2> /dev/null | bcftools call -mv -Oz -o "$out" 2> /dev/null
      else
        awk '{ print NR - 1, $0 }' "$work/chunks.$2" | xargs -P "$2" -L 1 bash -c 'set -o pipefail; peer_chunk "$@"' _
        local parts=() i
        for ((i = 0; i < $(wc -l < "$work/chunks.$2"); ++i)); do parts+=("$work/bcftools.$i.vcf.gz"); done
        bcftools concat -Oz -o "$out" "${parts[@]}" 2> /dev/null
      fi ;;
    merge-g)
      mapfile -t inputs < "$derived/gvcfs.txt"
      bcftools merge -g "$reference" --threads "$2" -Oz -o "$out" "${inputs[@]}" ;;
  esac
  tabix -f -p vcf "$out"
}
export -f peer peer_chunk
export work input reference derived

# The runs of one thread count, in the order they alternate: "NAME KIND"
# with KIND ours or peer; a peer is set against the ours rows of its group.
runs_at() {
  local t=$1
  if has rozazazedu; then
    echo "Rozazazedu ours"; echo "Rozazazedu-gvcf ours"
    if [ "$t" = 1 ]; then echo "freebayes peer"; fi
    echo "bcftools peer"
  fi
  if has genotyper; then
    echo "Genotyper ours"
    if ! has rozazazedu; then echo "bcftools peer"; fi
  fi
  if has ridororid; then echo "RIDOrorid ours"; echo "merge-g peer"; fi
  if has deduzoz || has realigner; then echo "ReadWriter ours"; fi
  if has deduzoz; then echo "DeduZoz ours"; fi
  if has realigner; then echo "Realigner ours"; fi
}
# ours NAME THREADS: the arguments of one of our runs, in $args.
ours() {
  args=(-r "$reference" -t "$2" --progress 0)
  case $1 in
    Rozazazedu) args+=(-i "$input" --algo Rozazazedu "$work/$1.$2.vcf.gz") ;;
    Rozazazedu-gvcf) args+=(-i "$input" --algo Rozazazedu --emit_mode gvcf "$work/$1.$2.g.vcf.gz") ;;
    Genotyper) args+=(-i "$input" --algo Genotyper --var_type BOTH "$work/$1.$2.vcf.gz") ;;
    RIDOrorid) args+=(--algo RIDOrorid "${ours_gvcfs[@]}" "$work/$1.$2.vcf.gz") ;;
    DeduZoz) args+=(-i "$input" --algo DeduZoz -k "$known" "$work/$1.$2.table") ;;
    Realigner) args+=(-i "$input" --algo Realigner -k "$known" "$work/$1.$2.bam") ;;
    ReadWriter) args+=(-i "$input" --algo ReadWriter "$work/$1.$2.bam") ;;
  esac
}
# The peers each of our runs is set against.
peers_of() {
  case $1 in
    Rozazazedu|Genotyper) echo freebayes bcftools ;;
    Rozazazedu-gvcf) echo Rozazazedu ;;
    RIDOrorid) echo merge-g ;;
    DeduZoz|Realigner) echo ReadWriter ;;
  esac
}

echo "input: $input ($(du -h "$input" | cut -f1)), $(wc -l < "$reference.fai") contigs," \
  "$(awk '{ s += $2 } END { print s }' "$reference.fai") bases; ${#gvcfs[@]} gVCFs for RIDOrorid; ours: $korvinta"
echo "rounds: $rounds; threads: $threads_list; $(nproc) CPUs; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A best=()
order=()
for round in $(seq "$rounds"); do
  for threads in $threads_list; do
    [ "$threads" = 1 ] || chunks "$threads" > "$work/chunks.$threads"
    while read -r name kind; do
      if [ "$kind" = ours ]; then
        ours "$name" "$threads"
        result=$(measure "$korvinta" "${args[@]}")
      else
        result=$(measure bash -c 'peer "$@"' _ "$name" "$threads")
      fi
      [ -n "$result" ] || exit 1
      key="$name $threads"
      [ -n "${best[$key]:-}" ] || order+=("$key $kind")
      best[$key]=$(faster "${best[$key]:-}" "$result")
      echo "round $round: $key: $result (wall s, CPU s, MB); load $(cut -d' ' -f1 /proc/loadavg)" >&2
    done < <(runs_at "$threads")
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

smallest=${threads_list%% *}
largest=$(awk '{ print $NF }' <<< "$threads_list")
echo
echo "Runs (fastest round; wall and CPU in seconds, peak memory in MB; vs: peer / ours for wall and CPU, above 1"
echo "ours is faster (chunked peers at N > 1); speed-up: wall at $smallest thread(s) / wall here)"
printf "%-16s %7s %9s %9s %6s | %8s | %s\n" run threads wall cpu MB speed-up vs
for entry in "${order[@]}"; do
  read -r name threads kind <<< "$entry"
  read -r w c m <<< "${best["$name $threads"]}"
  up=-
  if [ -n "${best["$name $smallest"]:-}" ]; then up=$(ratio "$w" "${best["$name $smallest"]%% *}")x; fi
  against=""
  if [ "$kind" = ours ]; then
    for p in $(peers_of "$name"); do
      [ -n "${best["$p $threads"]:-}" ] || continue
      read -r pw pc _ <<< "${best["$p $threads"]}"
      against+=" $p $(ratio "$w" "$pw")/$(ratio "$c" "$pc")"
    done
  fi
  printf "%-16s %7s %9s %9s %6s | %8s |%s\n" "$name" "$threads" "$w" "$c" "$m" "$up" "$against"
done

# Our VCF records at every thread count against the smallest count's.
echo
for name in Rozazazedu Rozazazedu-gvcf Genotyper RIDOrorid; do
  first=""
  for threads in $threads_list; do
    file=$(ls "$work/$name.$threads".*vcf.gz 2> /dev/null || true)
    [ -n "$file" ] || continue
    bcftools view -H "$file" | md5sum > "$work/$name.$threads.md5"
    if [ -z "$first" ]; then first=$work/$name.$threads.md5; records=$(bcftools view -H "$file" | wc -l)
    elif ! cmp -s "$first" "$work/$name.$threads.md5"; then echo "$name: records at $threads threads DIFFER from $smallest"; fi
  done
  [ -z "$first" ] || echo "$name: $records records; the same at every thread count unless said above"
done

# verdict CONDITION-TRUE: "met" or "MISSED".
verdict() { if [ "$1" = 1 ]; then echo met; else echo MISSED; fi; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }
wall_of() { [ -n "${best["$1 $2"]:-}" ] && echo "${best["$1 $2"]%% *}"; }
# target TEXT OURS_NAME OURS_THREADS PEER_NAME PEER_THREADS LIMIT: ours wall / peer wall <= LIMIT.
target() {
  local w p
  w=$(wall_of "$2" "$3") && p=$(wall_of "$4" "$5") || return 0
  echo "  $1: $(relative "$w" "$p")x (<= $6): $(verdict "$(le "$(relative "$w" "$p")" "$6")")"
}
# scaling NAME MIN: wall at 1 / wall at 8 >= MIN.
scaling() {
  local one eight
  one=$(wall_of "$1" 1) && eight=$(wall_of "$1" 8) || return 0
  echo "  $1 8 threads against 1: $(ratio "$eight" "$one")x (>= $2): $(verdict "$(le "$2" "$(ratio "$eight" "$one")")")"
}
echo
echo "Targets (ours / peer wall; met or MISSED)"
target "Rozazazedu 1 thread against one freebayes process" Rozazazedu 1 freebayes 1 1
target "Rozazazedu 8 threads against bcftools in 8 chunks" Rozazazedu 8 bcftools 8 0.5
scaling Rozazazedu 6
for threads in $threads_list; do
  target "Rozazazedu gVCF against its VCF mode, $threads thread(s)" Rozazazedu-gvcf "$threads" Rozazazedu "$threads" 1.2
done
target "Genotyper 1 thread against bcftools (at most 0.25: 4x ahead)" Genotyper 1 bcftools 1 0.25
scaling Genotyper 6
scaling RIDOrorid 5
for threads in $threads_list; do
  target "RIDOrorid against bcftools merge -g, $threads thread(s) (at most 0.33: 3x ahead)" RIDOrorid "$threads" \
    merge-g "$threads" 0.33
done
for threads in $threads_list; do
  target "DeduZoz against ReadWriter, $threads thread(s)" DeduZoz "$threads" ReadWriter "$threads" 2
done
target "Realigner against ReadWriter, 8 threads" Realigner 8 ReadWriter 8 1.5
for entry in "${order[@]}"; do
  read -r name threads kind <<< "$entry"
  [ "$kind" = ours ] && [ "$threads" = "$largest" ] || continue
  m=$(awk '{ print $3 }' <<< "${best["$name $threads"]}")
  echo "  $name peak memory at $threads threads $m MB (< 2048): $(verdict "$(awk -v m="$m" 'BEGIN { print (m < 2048) }')")"
done
