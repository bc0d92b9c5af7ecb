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
