#!/usr/bin/env bash
# Reading a large CRAM: every record read by a whole run (the test build of
# the driver with the test-only algorithm CountReads) beside samtools on the
# same file in the same run, at 1, 2 and 8 threads with the default pieces.
# The peers: samtools view -c (which decodes only what counting needs) and
# samtools view -u -o /dev/null (which decodes every field, as we do).
#
#   bench/cram_read.sh [INPUT.cram REFERENCE.fa [BUILD_DIR]]
#
# The default input is made once from the deep BAM of bench/deep_input.sh
# with samtools view -C, beside it. Each figure is the best of REPEAT runs
# (default 3); ours/peer below 1 means ours is faster. "peak" is our peak
# resident memory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${3:-$root/build}
ours=$build/tests/korvinta_testdrv
[ -x "$ours" ] || { echo "cram_read.sh: $ours missing; build first" >&2; exit 1; }
command -v samtools >/dev/null || { echo "cram_read.sh: samtools missing" >&2; exit 1; }

input=${1:-}
ref=${2:-}
if [ -z "$input" ]; then
  source "$(dirname "$0")/deep_input.sh"
  make_deep_input "$shared" "$scratch"
  ref=$scratch/deep/ref.fa
  input=$scratch/deep/sample.cram
  if ! [ -s "$input.crai" ]; then
    echo "making $input" >&2
    samtools view -C -@4 -T "$ref" -o "$input" "$scratch/deep/sample.bam"
    samtools index "$input"
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/timing.sh"
# cpu_and_peak COMMAND...: user+system seconds and peak KB of one run.
cpu_and_peak() {
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" > /dev/null 2>&1
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$work/time"
}

peer_count=$(samtools view -c -T "$ref" "$input")
printf 'input %s: %d bytes, %d records\n' "$input" "$(stat -L -c %s "$input")" "$peer_count"
printf '%-8s %-22s %8s %9s %9s %8s %8s %8s %9s\n' threads peer "ours s" "peer s" ours/peer "ours cpu" "peer cpu" \
  "cpu o/p" "peak MB"
for threads in 1 2 8; do
  run_ours=("$ours" -r "$ref" -i "$input" -t "$threads" --algo CountReads "$work/count")
  "${run_ours[@]}" 2> /dev/null
  [ "$(cat "$work/count")" = "$peer_count" ] ||
    { echo "cram_read.sh: counts differ: ours $(cat "$work/count"), samtools $peer_count" >&2; exit 1; }
  mine=$(best_ns "${run_ours[@]}" 2> /dev/null)
  read -r mine_cpu peak < <(cpu_and_peak "${run_ours[@]}")
  for peer_label in "view -c" "view -u"; do
    if [ "$peer_label" = "view -c" ]; then
      peer_cmd=(samtools view -c -@"$threads" -T "$ref" "$input")
    else
      peer_cmd=(samtools view -u -@"$threads" -T "$ref" -o /dev/null "$input")
    fi
    peer=$(best_ns "${peer_cmd[@]}" 2> /dev/null)
    read -r peer_cpu _ < <(cpu_and_peak "${peer_cmd[@]}")
    printf '%-8s %-22s %8s %9s %9s %8s %8s %8s %9s\n' "$threads" "$peer_label -@$threads" "$(seconds "$mine")" \
      "$(seconds "$peer")" "$(relative "$mine" "$peer")" "$mine_cpu" "$peer_cpu" \
      "$(relative "$mine_cpu" "$peer_cpu")" "$(( peak / 1024 ))"
  done
done
