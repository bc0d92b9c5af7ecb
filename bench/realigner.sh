#!/usr/bin/env bash
# The indel realigner beside the plain copy of the same reads, at 1, 2 and 8
# threads, same compression level, in the same run:
#
#   ours:  korvinta -r REF -i IN -t N [--shard_param P] --algo Realigner -k KNOWN --bam_compression L out.bam
#   copy:  korvinta ... --algo ReadWriter (what realigning adds to writing)
#   peer:  samtools view -b --output-fmt-option level=L -@ N -o x.bam IN && samtools index -@ N x.bam
#
#   bench/realigner.sh [INPUT.bam REF.fa KNOWN.vcf.gz]
#
# No packaged tool realigns around indels, so samtools writing and indexing
# the same records is the peer: the ratio shows what the realignment costs
# beyond the I/O a user pays anyway. Each thread count runs with the default
# piece length and with pieces of 100000 bases. The default input is the
# shared sample (about 30x over 781 kb) with its known sites; the deep input
# of deep_input.sh can be given instead.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
korvinta=${KORVINTA:-$root/build/src/korvinta}
level=${LEVEL:-6}
[ -x "$korvinta" ] || { echo "realigner.sh: $korvinta missing; build first" >&2; exit 1; }

input=${1:-$shared/sample.bam}
reference=${2:-$shared/ref.fa}
known=${3:-$shared/known_sites.vcf.gz}
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/realigner-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/timing.sh"

peer() {
  samtools view -b --output-fmt-option level="$level" -@ "$threads" -o "$work/peer.bam" "$input" &&
    samtools index -@ "$threads" "$work/peer.bam"
}
export -f peer
export level input work

echo "input: $input ($(du -h "$input" | cut -f1), level $level), known sites $known"
printf "%-8s %-12s %9s %9s %7s %9s %9s %9s %7s %7s\n" threads pieces ours_wall ours_cpu ours_MB copy_wall \
  peer_wall peer_cpu wall_x cpu_x
for threads in 1 2 8; do
  export threads
  read -r pw pc pm <<< "$(measure bash -c peer)"
  for pieces in default 100000/1000; do
    shard=()
    [ "$pieces" = default ] || shard=(--shard_param "$pieces")
    read -r ow oc om <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo Realigner -k "$known" --bam_compression "$level" "$work/ours.bam")"
    read -r cw cc cm <<< "$(measure "$korvinta" -r "$reference" -i "$input" -t "$threads" "${shard[@]}" \
      --algo ReadWriter --bam_compression "$level" "$work/copy.bam")"
    printf "%-8s %-12s %9s %9s %7s %9s %9s %9s %7s %7s\n" "$threads" "$pieces" "$ow" "$oc" "$om" "$cw" \
      "$pw" "$pc" "$(relative "$ow" "$pw")" "$(relative "$oc" "$pc")"
  done
done
