#!/usr/bin/env bash
# Configures and builds with every core: in ./build, or in the folder given
# first, with any further CMake options (scripts/test.sh builds
# ./build-sanitize with -DKORVINTA_SANITIZE=ON). "--target NAME" among them
# builds that target alone (scripts/demo.sh builds only the program).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ $# -gt 0 ]; then dir=$1; shift; fi
options=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ] && [ $# -gt 1 ]; then
    targets+=(--target "$2")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${options[@]+"${options[@]}"} >/dev/null
cmake --build "$dir" -j"$(nproc)" ${targets[@]+"${targets[@]}"}
