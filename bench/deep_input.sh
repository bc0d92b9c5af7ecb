# The deep benchmark inputs (sourced, not run), made once each by the
# shared data set's generator in SCRATCH: make_deep_input the sample at
# about 300x over a 1 Mb reference (SCRATCH/deep), make_deep_pair the
# tumor and normal of one person at about 300x each over the same
# reference, with the somatic truth (SCRATCH/deep_pair), and
# make_tumor_depth_pair the same person at 80x and 40x.
# make_deep_input SHARED_DATA SCRATCH
make_deep_input() { make_generated "$1" "$2/deep" sample.bam.bai -c 300 -n 2 -t 2; }
# make_deep_pair SHARED_DATA SCRATCH
make_deep_pair() { make_generated "$1" "$2/deep_pair" normal.bam.bai -c 2 -n 300 -t 300; }
# make_tumor_depth_pair SHARED_DATA SCRATCH: the pair at a tumor's usual
# depths, the tumor at 80x beside a normal at 40x (SCRATCH/deep_pair80).
make_tumor_depth_pair() { make_generated "$1" "$2/deep_pair80" normal.bam.bai -c 2 -n 40 -t 80; }

# make_generated SHARED_DATA OUT LAST_FILE COVERAGES...: the generator's
# seed-9 set of 1 Mb with the coverages given in OUT, unless OUT/LAST_FILE
# says it is there.
make_generated() {
  local shared=$1 out=$2 last=$3
  shift 3
  [ -s "$out/$last" ] && return 0
  command -v bwa > /dev/null && command -v art_illumina > /dev/null || {
    echo "the deep input needs bwa and art_illumina (apt-get install bwa art-nextgen-simulation-tools)" >&2
    exit 1
  }
  mkdir -p "$(dirname "$out")"
  echo "making $out (a few minutes)" >&2
  bash "$shared/make-data.sh" -o "$out" -s 9 -L 1000000 "$@" --no-cram -j "$(nproc)" >&2
}

# The reads, reference and known sites of a recalibration bench: the
# script's arguments INPUT.bam REF.fa KNOWN.vcf.gz, else the deep input's.
# Sets input, reference and known.
# recal_bench_inputs NAME SHARED_DATA SCRATCH [INPUT.bam REF.fa KNOWN.vcf.gz]
recal_bench_inputs() {
  local name=$1 shared=$2 scratch=$3
  input=${4:-} reference=${5:-} known=${6:-}
  if [ -z "$input" ]; then
    make_deep_input "$shared" "$scratch"
    input=$scratch/deep/sample.bam
    reference=$scratch/deep/ref.fa
    known=$scratch/deep/known_sites.vcf.gz
  fi
  [ -n "$reference" ] && [ -n "$known" ] || {
    echo "$name: give the reference and known sites with the input" >&2
    exit 1
  }
}

# mark_duplicates REF IN OUT: our duplicate marking of IN into OUT and its
# index, as a user's pipeline does it (ZuvirAdadodevu, then Dedup), unless
# OUT's index is there. Needs $korvinta and the scratch directory $work.
mark_duplicates() {
  [ -s "$3.bai" ] && return 0
  echo "making $3 (duplicate marking of $2)" >&2
  mkdir -p "$(dirname "$3")"
  "$korvinta" -r "$1" -i "$2" -t 8 --progress 0 --algo ZuvirAdadodevu "$work/score.txt" 2> /dev/null
  "$korvinta" -r "$1" -i "$2" -t 8 --progress 0 --algo Dedup --score_info "$work/score.txt" "$work/dedup.bam" \
    2> /dev/null
  mv "$work/dedup.bam" "$3"
  mv "$work/dedup.bam.bai" "$3.bai"
}

# normalise_calls IN OUT: the calls of IN atomised, split and left-aligned,
# inside $deep/highconf.bed and, when the caller's $region is set, inside
# its $work/spans.bed (bench_spans), as plain VCF: a truth and the calls
# scored against it are normalised alike.
normalise_calls() {
  bcftools norm -f "$reference" -a --atom-overlaps . -m- -Ou -o "$2.1.bcf" "$1" 2> /dev/null
  bcftools norm -f "$reference" -m- -Ou -o "$2.2.bcf" "$2.1.bcf" 2> /dev/null
  if [ -z "${region:-}" ]; then
    bcftools view -T "$deep/highconf.bed" -Ov -o "$2" "$2.2.bcf"
  else
    bcftools view -T "$deep/highconf.bed" -Ou "$2.2.bcf" | bcftools view -T "$work/spans.bed" -Ov -o "$2"
  fi
  rm -f "$2.1.bcf" "$2.2.bcf"
}
