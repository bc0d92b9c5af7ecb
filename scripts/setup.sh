#!/usr/bin/env bash
# Installs whatever is missing of the build dependencies and of the peer tools
# the tests call. Idempotent: does nothing when everything is there.
#   setup.sh           what the build, the demo and the tests need
#   setup.sh --tests   also what only the workflow's test uses: Snakemake, and
#                      Slurm with munge for its one-node cluster (the test is
#                      skipped, saying why, where they are missing)
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev zlib1g-dev libdeflate-dev libboost-dev
          libhts-dev liblapack-dev libblas-dev libssl-dev samtools bcftools tabix picard-tools bedtools python3
          libparasail-dev libssw-dev jellyfish graphviz qemu-user sambamba mosdepth freebayes python3-numpy python3-scipy
          python3-sklearn)
if [ "${1:-}" = --tests ]; then packages+=(snakemake slurm-wlm munge); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
