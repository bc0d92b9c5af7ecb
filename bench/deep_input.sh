# The deep benchmark input (sourced, not run): a 1 Mb reference at about
# 300x made by the shared data set's generator, once, in SCRATCH/deep.
# make_deep_input SHARED_DATA SCRATCH
make_deep_input() {
  local shared=$1 scratch=$2
  [ -s "$scratch/deep/sample.bam.bai" ] && return 0
  command -v bwa > /dev/null && command -v art_illumina > /dev/null || {
    echo "the deep input needs bwa and art_illumina (apt-get install bwa art-nextgen-simulation-tools)" >&2
    exit 1
  }
  mkdir -p "$scratch"
  echo "making $scratch/deep (a few minutes)" >&2
  bash "$shared/make-data.sh" -o "$scratch/deep" -s 9 -L 1000000 -c 300 -n 2 -t 2 --no-cram -j "$(nproc)" >&2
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
