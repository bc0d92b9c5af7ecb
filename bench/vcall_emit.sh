#!/usr/bin/env bash
# Site emission and reference blocks of the calling framework in gVCF mode,
# on the deep benchmark input (bench/deep_input.sh, a 1 Mb reference at
# about 300x), at 1, 2 and 8 threads:
#
#   ours:  korvinta_testdrv -r REF -i IN -t N --algo TestCaller --sites sites.tsv --emit_mode gvcf out.g.vcf.gz
#   peer:  bcftools mpileup -B -d 1000 -a AD,DP,SP -f REF IN | bcftools call -m -g 10 -Oz -o x.g.vcf.gz
#
# The test-only caller TestCaller (never in korvinta) genotypes the sites of
# a table with every default annotation, their pileup taken from the reads,
# and covers every other position with reference-confidence blocks. The
# table made here holds a site every 100 bases, REF the reference base, one
# ALT, and one diploid sample with the likelihoods (-10, 0, -10) of a sure
# heterozygote (QUAL 71.77), so that every site is a record. At N > 1 the
# peer runs N region chunks of equal length in parallel and joins them with
# bcftools concat (its peak memory is then its largest process's).
#
#   bench/vcall_emit.sh [BUILD_DIR]
#
# We run twice per thread count: with the default piece length, as a user
# runs it, and with pieces of 100000 bases, which a 1 Mb genome needs to
# keep more than one thread busy. ROUNDS (default 2) rounds per thread
# count, ours and the peer alternating; each run's fastest round counts.
# Prints wall and CPU (user + system) seconds and peak memory of each,
# ours / peer for wall and CPU time (below 1: ours is faster; the target is
# below 0.5 at every thread count, and below 1 GB at 8 threads), the
# records of each output, and the "annotate" line of our run summary
# (calls, then user, system and real seconds summed over the threads).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
shared=${SHARED:-$root/../shared/data}
scratch=${SCRATCH:-/work/scratch}
build=${1:-$root/build}
rounds=${ROUNDS:-2}
ours=$build/tests/korvinta_testdrv
[ -x "$ours" ] || { echo "vcall_emit.sh: $ours missing; build first" >&2; exit 1; }
command -v bcftools > /dev/null || { echo "vcall_emit.sh: bcftools missing" >&2; exit 1; }

source "$(dirname "$0")/deep_input.sh"
source "$(dirname "$0")/timing.sh"
make_deep_input "$shared" "$scratch"
input=$scratch/deep/sample.bam
reference=$scratch/deep/ref.fa
work=$(mktemp -d "$scratch/vcall-emit.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The sites: 1-based positions 100, 200, ... of every contig; the ALT is the
# next base of ACGT after the reference one.
awk '/^>/ { contig = substr($1, 2); pos = 0; next }
  { for (i = 1; i <= length($0); ++i) {
      ++pos
      if (pos % 100) continue
      ref = toupper(substr($0, i, 1))
      k = index("ACGT", ref)
      if (k == 0) continue
      alt = substr("CGTA", k, 1)
      printf "%s\t%d\t%s\t%s\t1\t2:-10,0,-10\n", contig, pos, ref, alt
    } }' "$reference" > "$work/sites.tsv"

peer() {
  if [ "$threads" = 1 ]; then
    bcftools mpileup -B -d 1000 -a AD,DP,SP -f "$reference" "$input" 2> /dev/null |
      bcftools call -m -g 10 -Oz -o "$work/peer.g.vcf.gz" 2> /dev/null
    return
  fi
  local i=0 pids=() parts=()
  while read -r regions; do
    parts+=("$work/peer.$i.g.vcf.gz")
    (bcftools mpileup -B -d 1000 -a AD,DP,SP -f "$reference" -r "$regions" "$input" 2> /dev/null |
      bcftools call -m -g 10 -Oz -o "$work/peer.$i.g.vcf.gz" 2> /dev/null) &
    pids+=($!)
    i=$((i + 1))
  done < <(chunks "$threads")
  for pid in "${pids[@]}"; do wait "$pid" || return 1; done
  bcftools concat -Oz -o "$work/peer.g.vcf.gz" "${parts[@]}" 2> /dev/null
}
export -f peer chunks
export work input reference

echo "input: $input ($(du -h "$input" | cut -f1)), sites: $(wc -l < "$work/sites.tsv")"
printf "%-8s %-12s %9s %9s %7s %9s %9s %7s %7s %7s %9s %9s\n" threads pieces ours_wall ours_cpu ours_MB \
  peer_wall peer_cpu peer_MB wall_x cpu_x ours_recs peer_recs
annotate_lines=()
for threads in 1 2 8; do
  export threads
  declare -A best=()
  for _ in $(seq "$rounds"); do
    for pieces in default 100000/1000; do
      shard=()
      [ "$pieces" = default ] || shard=(--shard_param "$pieces")
      best[$pieces]=$(faster "${best[$pieces]:-}" "$(measure "$ours" -r "$reference" -i "$input" -t "$threads" \
        "${shard[@]}" --algo TestCaller --sites "$work/sites.tsv" --emit_mode gvcf "$work/ours.g.vcf.gz")")
      annotate=$(grep -E '^annotate:' "$work/stderr.txt" || echo "annotate: (no line)")
    done
    best[peer]=$(faster "${best[peer]:-}" "$(measure bash -c peer)")
  done
  read -r pw pc pm <<< "${best[peer]}"
  for pieces in default 100000/1000; do
    read -r ow oc om <<< "${best[$pieces]}"
    printf "%-8s %-12s %9s %9s %7s %9s %9s %7s %7s %7s %9s %9s\n" "$threads" "$pieces" "$ow" "$oc" "$om" \
      "$pw" "$pc" "$pm" "$(relative "$ow" "$pw")" "$(relative "$oc" "$pc")" \
      "$(bcftools view -H "$work/ours.g.vcf.gz" | wc -l)" "$(bcftools view -H "$work/peer.g.vcf.gz" | wc -l)"
  done
  annotate_lines+=("$threads thread(s), pieces 100000/1000, last round: $annotate")
  unset best
done
printf '%s\n' "${annotate_lines[@]}"
