#!/usr/bin/env bash
# Walking a BAM through read caches as Walkers do (read_cache_bench: pieces
# of each contig, each walked in windows of STEP bases, advance then
# getReads, then the unplaced reads) beside samtools view -c on the same file
# in the same run, at 1, 2 and 8 threads; and two inputs (the file twice,
# merged by the cache) beside samtools merge -u | samtools view -c.
#
#   bench/read_cache.sh [INPUT.bam [BUILD_DIR]]
#
# Threads: samtools view -c -@ N decompresses on N threads besides its main
# one. Ours at 1 thread is one Walker with one thread more that inflates
# blocks ahead of it (the same two threads), and also one Walker alone
# beside samtools without -@; at N > 1, N Walkers that inflate ahead for one
# another. Ours runs with the default piece length (1 Mb) and with pieces of
# 100000 bases. The default input is the deep BAM of bench/deep_input.sh.
#
# The cache needs a coordinate-sorted input with a .bai whose header declares
# every read group its reads carry. An input that is not (such as a samtools
# cat of several BAMs) is first sorted into WORK (default: a temporary
# directory, removed at the end) with an "@RG" line added for each
# undeclared group. STEP defaults to 1000.
#
# Each row runs ours and the peer in turn, ROUNDS times each (default 9),
# the order swapped every round, so that both meet the same drift of the
# machine. Wall and CPU (user + system) are the medians of the rounds, peak
# memory the largest; "best x" is the ratio of the two fastest runs. On a
# shared virtual machine the medians are the figures to compare: on the one
# these were written on, samtools -@8 took anywhere from 0.28 to 0.49 s over
# the deep BAM, so the fastest of a few runs said more about its luck than
# about its speed. ours/peer ratios:
# below 1, ours is faster. "allocs" counts the heap allocations of our code
# during the walk; "after 10%" those made after the first tenth of the reads
# (the steady state).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${2:-$root/build}
ours=$build/bench/read_cache_bench
step=${STEP:-1000}
[ -x "$ours" ] || { echo "read_cache.sh: $ours missing; build first" >&2; exit 1; }
command -v samtools >/dev/null || { echo "read_cache.sh: samtools missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "read_cache.sh: /usr/bin/time missing (Debian package time)" >&2; exit 1; }
rounds=${ROUNDS:-9}

source "$(dirname "$0")/deep_input.sh"
input=${1:-}
if [ -z "$input" ]; then
  make_deep_input "$shared" "$scratch"
  input=$scratch/deep/sample.bam
fi

if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

bam=$input
if ! samtools view -H "$input" | grep -q '^@HD.*SO:coordinate' || ! [ -e "$input.bai" ]; then
  bam=$work/sorted.bam
  if ! [ -e "$bam.bai" ]; then
    echo "preparing a sorted, indexed copy of $input in $work" >&2
    samtools view -H "$input" | grep -v '^@PG' > "$work/header.sam"
    samtools view "$input" | grep -o 'RG:Z:[^[:space:]]*' | cut -c6- | sort -u |
      while read -r id; do
        grep -q "^@RG	ID:$id	" "$work/header.sam" || printf '@RG\tID:%s\tSM:%s\n' "$id" "$id"
      done > "$work/added.sam"
    cat "$work/header.sam" "$work/added.sam" > "$work/full.sam"
    samtools reheader "$work/full.sam" "$input" | samtools sort -@2 -o "$bam" -
    samtools index "$bam"
  fi
fi

source "$(dirname "$0")/timing.sh"
merge_count() { samtools merge -u -c -p -o - "$bam" "$bam" | samtools view -c -; }
export -f merge_count
export bam

peer_count=$(samtools view -c "$bam")
printf 'input %s: %d bytes, %d records, windows of %d bases, %d rounds\n' "$bam" "$(stat -L -c %s "$bam")" \
  "$peer_count" "$step" "$rounds"
printf '%-6s %-7s %-22s %7s %-16s %7s %7s %6s %6s %8s %8s %6s %7s %7s %s\n' inputs threads ours pieces peer \
  "ours s" "peer s" "wall x" "best x" "ours cpu" "peer cpu" "cpu x" "ours MB" "peer MB" "allocs/after 10%"
# summary FILE: median wall ns, best wall ns, median CPU ms, peak MB of the runs in FILE.
summary() {
  echo "$(cut -d' ' -f1 "$1" | median_of) $(cut -d' ' -f1 "$1" | sort -n | head -1)" \
    "$(cut -d' ' -f2 "$1" | median_of) $(cut -d' ' -f3 "$1" | sort -n | tail -1)"
}
# row INPUTS THREADS LABEL WALKERS HELPERS READ_AHEAD PIECE PEER_LABEL PEER_COMMAND...
row() {
  local inputs=$1 threads=$2 label=$3 walkers=$4 helpers=$5 ahead=$6 piece=$7 peer_label=$8
  shift 8
  local files=() count allocs steady mine=() r
  local ow ob oc om pw pb pc pm
  for _ in $(seq "$inputs"); do files+=("$bam"); done
  mine=("$ours" "$step" "$piece" "$walkers" "$helpers" "$ahead" "${files[@]}")
  read -r count _ allocs steady < <("${mine[@]}")
  [ "$count" = $(( peer_count * inputs )) ] ||
    { echo "read_cache.sh: read counts differ: ours $count, samtools $(( peer_count * inputs ))" >&2; exit 1; }
  : > "$work/ours.runs"
  : > "$work/peer.runs"
  for r in $(seq "$rounds"); do
    if (( r % 2 )); then
      run_once "${mine[@]}" >> "$work/ours.runs"
      run_once "$@" >> "$work/peer.runs"
    else
      run_once "$@" >> "$work/peer.runs"
      run_once "${mine[@]}" >> "$work/ours.runs"
    fi
  done
  read -r ow ob oc om <<< "$(summary "$work/ours.runs")"
  read -r pw pb pc pm <<< "$(summary "$work/peer.runs")"
  printf '%-6s %-7s %-22s %7s %-16s %7s %7s %6s %6s %8.3f %8.3f %6s %7s %7s %s\n' "$inputs" "$threads" "$label" \
    "$piece" "$peer_label" "$(seconds "$ow")" "$(seconds "$pw")" "$(relative "$ow" "$pw")" "$(relative "$ob" "$pb")" \
    "$(awk -v c="$oc" 'BEGIN { print c / 1000 }')" "$(awk -v c="$pc" 'BEGIN { print c / 1000 }')" \
    "$(relative "$oc" "$pc")" "$om" "$pm" "$allocs/$steady"
}
row 1 1 "1 Walker" 1 0 0 1000000 "view -c" samtools view -c "$bam"
for piece in 1000000 100000; do
  row 1 1 "1 Walker + 1 inflating" 1 1 1 "$piece" "view -c -@1" samtools view -c -@1 "$bam"
  row 1 2 "2 Walkers" 2 0 1 "$piece" "view -c -@2" samtools view -c -@2 "$bam"
  row 1 8 "8 Walkers" 8 0 1 "$piece" "view -c -@8" samtools view -c -@8 "$bam"
done
row 2 1 "1 Walker" 1 0 0 1000000 "merge | view -c" bash -c merge_count
