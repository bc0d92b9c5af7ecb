# The tumor/normal benches' inputs, bcftools baseline and scoring (sourced
# after deep_input.sh and timing.sh, not run). The caller sets root, shared
# and scratch, then calls tumor_normal_bench.

# tumor_normal_bench NAME [BUILD_DIR | KORVINTA_BINARY] [PAIR]: the start of
# the bench script NAME: the binary (default the build folder of the tree)
# and the tools checked, the scratch folder $work made (removed at exit),
# the marked pair made once: PAIR "deep" (default, both at about 300x) or
# "tumor-depth" (80x tumor, 40x normal). Sets korvinta, compare and work,
# and what marked_pair sets.
tumor_normal_bench() {
  korvinta=${2:-$root/build}
  [ -d "$korvinta" ] && korvinta=$korvinta/src/korvinta
  [ -x "$korvinta" ] || { echo "$1: $korvinta missing; build first" >&2; exit 1; }
  local tool
  for tool in bcftools tabix samtools python3; do
    command -v "$tool" > /dev/null || { echo "$1: $tool needed" >&2; exit 1; }
  done
  compare=$shared/compare_vcf.py
  [ -s "$compare" ] || { echo "$1: $compare missing" >&2; exit 1; }
  mkdir -p "$scratch"
  work=$(mktemp -d "$scratch/${1%.sh}-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  marked_pair "${3:-deep}"
}

# marked_pair PAIR: the deep tumor/normal pair (make_deep_pair) or, for
# PAIR tumor-depth, the pair at a tumor's depths (make_tumor_depth_pair),
# after our duplicate marking, made once and kept in
# SCRATCH/tumor-normal-bench (SCRATCH/tumor-depth-bench) for every
# tumor/normal bench. Sets deep, reference, kept, tumor and normal.
marked_pair() {
  if [ "$1" = tumor-depth ]; then
    make_tumor_depth_pair "$shared" "$scratch"
    deep=$scratch/deep_pair80
    kept=$scratch/tumor-depth-bench
  else
    make_deep_pair "$shared" "$scratch"
    deep=$scratch/deep_pair
    kept=$scratch/tumor-normal-bench
  fi
  reference=$deep/ref.fa
  tumor=$kept/tumor.dedup.bam
  normal=$kept/normal.dedup.bam
  mark_duplicates "$reference" "$deep/tumor.bam" "$tumor"
  mark_duplicates "$reference" "$deep/normal.bam" "$normal"
}

# wide_pair WIDE: a pair of the wide genome WIDE, made once in $kept for
# the directory and again when its sample is newer: the tumor is the
# sample's file under the sample name tumor1; the normal is every read of
# the sample in the one read group n1 of sample normal1 (the first of the
# sample's groups renamed, the others dropped). Sets wide_tumor and
# wide_normal.
wide_pair() {
  local dir
  dir=$kept/wide-$(cksum <<< "$(cd "$1" && pwd)" | cut -d' ' -f1)
  mkdir -p "$dir"
  wide_normal=$dir/normal.bam
  if [ ! "$wide_normal.bai" -nt "$1/sample.bam" ]; then
    samtools view -h "$1/sample.bam" |
      awk 'BEGIN { FS = OFS = "\t" }
        /^@RG/ { if (groups++) next
          for (i = 2; i <= NF; ++i) if ($i ~ /^ID:/) $i = "ID:n1"; else if ($i ~ /^SM:/) $i = "SM:normal1" }
        !/^@/ { for (i = 12; i <= NF; ++i) if ($i ~ /^RG:Z:/) $i = "RG:Z:n1" }
        { print }' |
      samtools view -b -@ 4 -o "$wide_normal"
    samtools index "$wide_normal"
  fi
  wide_tumor=$dir/tumor.bam
  if [ ! "$wide_tumor.bai" -nt "$1/sample.bam" ]; then
    samtools view -H "$1/sample.bam" | sed '/^@RG/s/\tSM:[^\t]*/\tSM:tumor1/' > "$work/header.sam"
    samtools reheader "$work/header.sam" "$1/sample.bam" > "$wide_tumor"
    samtools index "$wide_tumor"
  fi
}

# default_pieces FAI: the number of pieces of the default length (1 Mb)
# the contigs of FAI are cut into.
default_pieces() { awk '{ n += int(($2 + 999999) / 1000000) } END { print n }' "$1"; }

# baseline_chunk INDEX REGIONS: one chunk into $work/base.INDEX.vcf.gz.
baseline_chunk() {
  set -eo pipefail
  bcftools mpileup -a AD,DP -f "$reference" -r "$2" "$tumor" "$normal" 2> /dev/null |
    bcftools call -mv -Oz -o "$work/base.$1.vcf.gz" 2> /dev/null
}
# baseline N: the bcftools baseline over $tumor and $normal in the spans of
# bench_spans as one process (N 1) or as N parallel region chunks joined by
# bcftools concat, into $work/base.vcf.gz with its index. The caller
# exports work, reference, tumor, normal and region (empty: the whole
# reference) and span_list.
baseline() {
  set -eo pipefail
  if [ "$1" = 1 ]; then
    bcftools mpileup -a AD,DP -f "$reference" ${region:+-r "$span_list"} "$tumor" "$normal" 2> /dev/null |
      bcftools call -mv -Oz -o "$work/base.vcf.gz" 2> /dev/null
  else
    span_chunks "$1" | awk '{ print NR - 1, $0 }' | xargs -P "$1" -L 1 bash -c 'baseline_chunk "$@"' _
    local parts=() i
    for ((i = 0; i < $1; ++i)); do [ -s "$work/base.$i.vcf.gz" ] && parts+=("$work/base.$i.vcf.gz"); done
    bcftools concat -Oz -o "$work/base.vcf.gz" "${parts[@]}" 2> /dev/null
  fi
  tabix -f -p vcf "$work/base.vcf.gz"
}
export -f baseline baseline_chunk span_chunks

# baseline_somatic IN OUT: the baseline's somatic calls, tumor not 0/0 and
# normal 0/0.
baseline_somatic() { bcftools view -i 'GT[0]!="0/0" && GT[1]="0/0"' -Oz -o "$2" "$1"; }

# somatic_score CALLS: TP FP FN precision recall F1 of the SNVs, then of
# the indels, of every record of CALLS against the pair's somatic truth,
# both normalised alike.
somatic_score() {
  [ -s "$work/truth.norm.vcf" ] || normalise_calls "$deep/somatic_truth.vcf.gz" "$work/truth.norm.vcf"
  normalise_calls "$1" "$work/calls.norm.vcf"
  python3 "$compare" --no-gt "$work/truth.norm.vcf" "$work/calls.norm.vcf" |
    awk -F'|' '{ gsub(/ /, ""); v[$3] = $6 " " $7 " " $8 " " $9 " " $10 " " $11 } END { print v["SNP"], v["INDEL"] }'
}
