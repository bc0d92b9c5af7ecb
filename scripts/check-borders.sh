#!/usr/bin/env bash
# Calls at piece borders and in merges, on whole data sets: every record
# once and in order, whatever the pieces. Not run by CI (about half an hour
# at 8 threads); CI runs a few of these cases (RozazazeduBordersSlow) and
# the small fixtures of tests/driver/RozazazeduBorders_test.cpp.
#
#   scripts/check-borders.sh [BUILD_DIR | KORVINTA_BINARY]
#
# On the shared data (SHARED, default ../shared/data): sample.bam as it is,
# and sample.bam, normal.bam and tumor.bam after our duplicate marking
# (ZuvirAdadodevu + Dedup, kept in SCRATCH for the next run):
#   - Rozazazedu in every emit mode (variant, confident, all, gvcf) with one
#     piece per contig and with pieces of 100000/1000, 7919/1000, 3000/500,
#     1500/300, 800/200, 611/100, 613/100, 700/100 and 1009/250. Each output:
#     `tabix -p vcf` on a copy, records out of order or twice (CHROM, POS,
#     REF, ALT), in gVCF mode positions in two blocks, in a block and a
#     record's REF, or in none (scripts/check_borders.py), and the variant
#     records that differ from the one-piece run's, split into those within
#     1 kb of a piece border and the others (listed);
#   - -t 1 against -t 8 at 7919/1000: the same bytes;
#   - --merge of the shards chr17, chr20:1-400000 and chr20:400001-700000
#     (pieces of 100000/1000 in both) named in each of the six orders, in
#     gVCF and variant mode: the same data lines as one run cut alike;
#   - Genotyper and Realigner at 7919/1000 and 611/100 against one piece per
#     contig (they cut by position: the same bytes).
# On the wide data (WIDE, default ~/.cache/korvinta-wide, contigs of 4 Mb):
# Rozazazedu with the default pieces (1 Mb) in variant and gVCF mode, the
# same checks against one piece per contig.
#
# Prints one line per run and a summary; exits 1 when any check failed.
# PARTS=shared or PARTS=wide runs one half; THREADS (default 8).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
wide=${WIDE:-$HOME/.cache/korvinta-wide}
scratch=${SCRATCH:-/work/scratch/borders}
threads=${THREADS:-8}
parts=${PARTS:-all}
korvinta=${1:-$root/build}
[ -d "$korvinta" ] && korvinta=$korvinta/src/korvinta
[ -x "$korvinta" ] || { echo "check-borders.sh: $korvinta missing; build first" >&2; exit 1; }
for tool in tabix python3 samtools; do
  command -v "$tool" > /dev/null || { echo "check-borders.sh: $tool needed" >&2; exit 1; }
done
check=$root/scripts/check_borders.py
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A copy: a rebuild during the run does not touch it.
cp "$korvinta" "$work/korvinta"
korvinta=$work/korvinta
failures=$work/failures
: > "$failures"
pieces_list="100000/1000 7919/1000 3000/500 1500/300 800/200 611/100 613/100 700/100 1009/250"

# Also from the subshells of $(...): the failures file collects them all.
fail() {
  echo "FAILED: $*" >&2
  echo "$*" >> "$failures"
}

# korvinta OUTPUT ARGS...: one run, its status checked; prints nothing.
run() {
  local out=$1
  shift
  "$korvinta" --progress 0 "$@" > "$work/log" 2>&1 || { fail "$out: $(tail -3 "$work/log")"; return 1; }
}

# The checks of one caller output: tabix on a copy, then check_borders.py.
checked() {
  local out=$1 fai=$2 copy
  copy=$work/copy.vcf.gz
  cp "$out" "$copy"
  local tabix=ok
  tabix -f -p vcf "$copy" 2> "$work/tabix.err" || { tabix="refused: $(head -1 "$work/tabix.err")"; fail "$out: tabix $tabix"; }
  local text
  text=$(python3 "$check" check "$out" --fai "$fai") || fail "$out: $text"
  echo "tabix $tabix; $text"
}

dedup() {
  local name=$1 ref=$2
  local out=$scratch/$name.dedup.bam
  if [ ! -s "$out" ]; then
    # Made under another name first: a run stopped half-way leaves no
    # output that a later run would take for finished.
    "$korvinta" -r "$ref" -i "$shared/$name.bam" -t "$threads" --progress 0 --algo ZuvirAdadodevu \
      "$work/$name.score" > /dev/null 2>&1 &&
      "$korvinta" -r "$ref" -i "$shared/$name.bam" -t "$threads" --progress 0 --algo Dedup --score_info \
        "$work/$name.score" "$work/$name.bam" > /dev/null 2>&1 ||
      { echo "check-borders.sh: duplicate marking of $name.bam failed" >&2; exit 1; }
    mv "$work/$name.bam.bai" "$out.bai"
    mv "$work/$name.bam" "$out"
  fi
  echo "$out"
}

# Rozazazedu on one BAM: every mode, every piece size, -t 1.
caller_matrix() {
  local label=$1 ref=$2 bam=$3 base_pieces=$4 pieces=$5
  for mode in variant confident all gvcf; do
    local base=$work/base.vcf.gz
    local start=$SECONDS
    run "$label $mode base" -r "$ref" -i "$bam" -t "$threads" --shard_param "$base_pieces" \
      --algo Rozazazedu --emit_mode "$mode" "$base" || continue
    echo "$label $mode one piece per contig ($((SECONDS - start)) s): $(checked "$base" "$ref.fai")"
    for p in $pieces; do
      local out=$work/cut.vcf.gz
      start=$SECONDS
      run "$label $mode $p" -r "$ref" -i "$bam" -t "$threads" --shard_param "$p" \
        --algo Rozazazedu --emit_mode "$mode" "$out" || continue
      local seconds=$((SECONDS - start))
      local against
      against=$(python3 "$check" compare "$base" "$out" --piece "${p%/*}")
      case "$against" in *" far_from_border 0 "*) ;; *) fail "$label $mode $p: $against" ;; esac
      echo "$label $mode $p ($seconds s): $(checked "$out" "$ref.fai"); $against"
      if [ "$p" = "7919/1000" ]; then
        run "$label $mode $p -t 1" -r "$ref" -i "$bam" -t 1 --shard_param "$p" \
          --algo Rozazazedu --emit_mode "$mode" "$work/t1.vcf.gz" || continue
        if cmp -s "$out" "$work/t1.vcf.gz"; then
          echo "$label $mode $p: -t 1 and -t $threads give the same bytes"
        else
          fail "$label $mode $p: -t 1 and -t $threads differ"
        fi
      fi
    done
  done
}

data_lines() { zcat "$1" | grep -v '^#'; }

merge_orders() {
  local label=$1 ref=$2 bam=$3
  local shards=(chr17 chr20:1-400000 chr20:400001-700000)
  for mode in gvcf variant; do
    run "$label $mode whole" -r "$ref" -i "$bam" -t "$threads" --shard_param 100000/1000 \
      --algo Rozazazedu --emit_mode "$mode" "$work/whole.vcf.gz" || continue
    for i in 0 1 2; do
      run "$label $mode shard $i" -r "$ref" -i "$bam" -t "$threads" --shard_param 100000/1000 --shard "${shards[$i]}" \
        --algo Rozazazedu --emit_mode "$mode" "$work/part$i.vcf.gz" || continue 2
    done
    local same=0
    for order in "0 1 2" "0 2 1" "1 0 2" "1 2 0" "2 0 1" "2 1 0"; do
      local files=()
      for i in $order; do files+=("$work/part$i.vcf.gz"); done
      rm -f "$work/joined.vcf.gz"
      run "$label $mode merge $order" --algo Rozazazedu --merge "$work/joined.vcf.gz" "${files[@]}" || continue
      if cmp -s <(data_lines "$work/joined.vcf.gz") <(data_lines "$work/whole.vcf.gz"); then
        same=$((same + 1))
      else
        fail "$label $mode merge in order $order differs from the one run"
      fi
    done
    echo "$label $mode --merge of 3 shards: $same of 6 orders give the one run's data lines"
  done
}

other_callers() {
  local ref=$1 bam=$2
  run "Genotyper base" -r "$ref" -i "$bam" -t "$threads" --algo Genotyper --var_type BOTH "$work/g0.vcf.gz" || return
  run "Realigner base" -r "$ref" -i "$bam" -t "$threads" --algo Realigner -k "$shared/known_sites.vcf.gz" \
    "$work/r0.bam" || return
  for p in 7919/1000 611/100; do
    for t in 1 "$threads"; do
      run "Genotyper $p" -r "$ref" -i "$bam" -t "$t" --shard_param "$p" --algo Genotyper --var_type BOTH \
        "$work/g1.vcf.gz" || continue
      local g=same
      cmp -s <(data_lines "$work/g0.vcf.gz") <(data_lines "$work/g1.vcf.gz") || { g=different; fail "Genotyper $p -t $t"; }
      run "Realigner $p" -r "$ref" -i "$bam" -t "$t" --shard_param "$p" --algo Realigner \
        -k "$shared/known_sites.vcf.gz" "$work/r1.bam" || continue
      local r=same
      cmp -s <(samtools view "$work/r0.bam") <(samtools view "$work/r1.bam") || { r=different; fail "Realigner $p -t $t"; }
      echo "sample.bam $p -t $t: Genotyper records $g, Realigner records $r as one piece per contig"
    done
  done
}

if [ "$parts" != wide ]; then
  if [ ! -s "$shared/ref.fa" ]; then
    echo "check-borders.sh: no shared data at $shared" >&2
    exit 1
  fi
  ref=$shared/ref.fa
  other_callers "$ref" "$shared/sample.bam"
  for input in sample:raw sample normal tumor; do
    name=${input%%:*}
    if [ "$input" = sample:raw ]; then bam=$shared/sample.bam; label=sample.bam; else
      bam=$(dedup "$name" "$ref") || { fail "duplicate marking of $name.bam"; continue; }
      label=$name.dedup.bam
    fi
    caller_matrix "$label" "$ref" "$bam" 1000000/1000 "$pieces_list"
    merge_orders "$label" "$ref" "$bam"
  done
fi

if [ "$parts" != shared ]; then
  if [ ! -s "$wide/README.txt" ] && [ ! -s "$wide/summary.txt" ]; then
    echo "check-borders.sh: the wide data at $wide is not complete" >&2
    exit 1
  fi
  length=$(awk 'NR == 1 { print $2 }' "$wide/ref.fa.fai")
  for mode in variant gvcf; do
    base=$work/wide-base.vcf.gz
    start=$SECONDS
    run "wide $mode one piece per contig" -r "$wide/ref.fa" -i "$wide/sample.bam" -t "$threads" \
      --shard_param "$length/1000" --algo Rozazazedu --emit_mode "$mode" "$base" || continue
    echo "wide $mode one piece per contig ($((SECONDS - start)) s): $(checked "$base" "$wide/ref.fa.fai")"
    start=$SECONDS
    run "wide $mode default pieces" -r "$wide/ref.fa" -i "$wide/sample.bam" -t "$threads" \
      --algo Rozazazedu --emit_mode "$mode" "$work/wide.vcf.gz" || continue
    seconds=$((SECONDS - start))
    against=$(python3 "$check" compare "$base" "$work/wide.vcf.gz" --piece 1000000)
    case "$against" in *" far_from_border 0 "*) ;; *) fail "wide $mode: $against" ;; esac
    echo "wide $mode default pieces ($seconds s): $(checked "$work/wide.vcf.gz" "$wide/ref.fa.fai"); $against"
  done
fi

if [ ! -s "$failures" ]; then
  echo "every check passed"
  exit 0
fi
echo "$(wc -l < "$failures") checks FAILED:"
cat "$failures"
exit 1
