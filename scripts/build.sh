#!/usr/bin/env bash
# Configures and builds with every core: in ./build, or in the folder given
# first, with any further CMake options (scripts/test.sh builds
# ./build-sanitize with -DKORVINTA_SANITIZE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ $# -gt 0 ]; then dir=$1; shift; fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
